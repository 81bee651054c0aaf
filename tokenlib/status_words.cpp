/*
 * Turns the two status bytes that end a token response into one result code. KRExchange calls
 * MapStatusWord once a response has arrived complete and returns its code to the caller. The
 * lookup reads only a constant table, so it keeps no state between calls.
 */
#include "tokenlib/status_words.h"

#include "kr460/errors.h"

namespace kr460::tokenlib {

// The argument is a bare hexadecimal digit pasted onto 0xE, so FS_ROW(A) is the row for 65 EA.
#define FS_ROW(n) \
  { 0x65, 0xE##n, KR_ERR_FILE_SYSTEM }

// The row count in the header must change along with the rows: too many rows do not compile, while
// too few leave zero-filled rows that would match 00 00.
const StatusWordRow kStatusWordTable[kStatusWordRows] = {
    {0x90, 0x00, KR_OK},
    {0x6D, 0x80, KR_ERR_DEV_PIN_NOT_VERIFIED},
    {0x6D, 0x81, KR_ERR_USER_PIN_NOT_VERIFIED},
    {0x6D, 0x82, KR_ERR_DIR_EXISTS},
    {0x6D, 0x83, KR_ERR_PARAMETER},
    {0x6D, 0x84, KR_ERR_NOT_SUPPORTED},
    {0x6D, 0x85, KR_ERR_FILE_TYPE},
    {0x6D, 0x86, KR_ERR_RSA_FILE_FORMAT},
    {0x6D, 0x87, KR_ERR_PARAMETER},
    {0x6D, 0x88, KR_ERR_DIR_NOT_FOUND},
    {0x6D, 0x89, KR_ERR_ACCESS_DENIED},
    {0x6D, 0x8A, KR_ERR_ALREADY_INITIALIZED},
    {0x6D, 0x8B, KR_ERR_SW63_BASE},  // the value 0x63 0x00 gives, not 0xF000000C
    {0x6D, 0x8C, KR_ERR_NOT_SUPPORTED},
    {0x6A, 0x80, KR_ERR_PARAMETER},
    {0x6A, 0x81, KR_ERR_NOT_SUPPORTED},
    {0x6A, 0x82, KR_ERR_FILE_NOT_FOUND},
    {0x6A, 0x83, KR_ERR_FILE_NOT_FOUND},
    {0x6A, 0x84, KR_ERR_DIR_SPACE},
    {0x6A, 0x85, KR_ERR_RSA_FILE_FORMAT},
    {0x6A, 0x86, KR_ERR_PARAMETER},
    {0x6A, 0x87, KR_ERR_PARAMETER},
    {0x6A, 0x88, KR_ERR_PARAMETER},
    {0x6A, 0x89, KR_ERR_FILE_EXISTS},
    {0x65, 0x81, KR_ERR_VM_ADDRESS},
    {0x65, 0x82, KR_ERR_VM_POINTER},
    FS_ROW(0),
    FS_ROW(1),
    FS_ROW(2),
    FS_ROW(3),
    FS_ROW(4),
    FS_ROW(5),
    FS_ROW(6),
    FS_ROW(7),
    FS_ROW(8),
    FS_ROW(9),
    FS_ROW(A),
    FS_ROW(B),
    FS_ROW(C),
    FS_ROW(D),
    FS_ROW(E),
    FS_ROW(F),
    {0x67, 0x00, KR_ERR_OFFSET_BEYOND_SIZE},
    {0x69, 0x81, KR_ERR_FILE_TYPE},
    {0x69, 0x83, KR_ERR_PIN_LOCKED},
};

#undef FS_ROW

uint32_t MapStatusWord(uint8_t sw1, uint8_t sw2) {
  // SW2 is kept in the low byte, so 63 05 gives 0xF0000C05.
  if (sw1 == 0x63) return KR_ERR_SW63_BASE | sw2;
  for (const StatusWordRow &row : kStatusWordTable)
    if (row.sw1 == sw1 && row.sw2 == sw2) return row.code;
  // An unlisted pair stays recognisable: 6B 00 comes back as 0x6B00.
  return (uint32_t{sw1} << 8) | sw2;
}

}  // namespace kr460::tokenlib
