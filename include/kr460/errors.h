/* Result codes of the KR460 token access library.
 *
 * Every library operation returns an unsigned 32-bit result code: 0 is
 * success, 0xF0000001..0xF000001A are the library's own codes, and status
 * words the token answers that have no row of their own come through as
 * 0xF0000C00 | SW2 (SW1 0x63) or (SW1 << 8) | SW2.
 */
#ifndef KR460_ERRORS_H
#define KR460_ERRORS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KR_OK                        0x00000000u
#define KR_ERR_NOT_CONNECTED         0xF0000001u
#define KR_ERR_PARAMETER             0xF0000002u
#define KR_ERR_COMMUNICATION         0xF0000003u
#define KR_ERR_BUFFER_TOO_SMALL      0xF0000004u
#define KR_ERR_NO_DEVICE_LIST        0xF0000005u
#define KR_ERR_DEV_PIN_NOT_VERIFIED  0xF0000006u
#define KR_ERR_USER_PIN_NOT_VERIFIED 0xF0000007u
#define KR_ERR_RSA_FILE_FORMAT       0xF0000008u
#define KR_ERR_DIR_NOT_FOUND         0xF0000009u
#define KR_ERR_ACCESS_DENIED         0xF000000Au
#define KR_ERR_ALREADY_INITIALIZED   0xF000000Bu
#define KR_ERR_WRONG_PASSWORD        0xF000000Cu
#define KR_ERR_DIR_SPACE             0xF000000Du
#define KR_ERR_FILE_EXISTS           0xF000000Eu
#define KR_ERR_NOT_SUPPORTED         0xF000000Fu
#define KR_ERR_FILE_NOT_FOUND        0xF0000010u
#define KR_ERR_ALREADY_OPEN          0xF0000011u
#define KR_ERR_DIR_EXISTS            0xF0000012u
#define KR_ERR_VM_ADDRESS            0xF0000013u
#define KR_ERR_VM_POINTER            0xF0000014u
#define KR_ERR_FILE_SYSTEM           0xF0000015u
#define KR_ERR_OFFSET_BEYOND_SIZE    0xF0000016u
#define KR_ERR_FILE_TYPE             0xF0000017u
#define KR_ERR_PIN_LOCKED            0xF0000018u
#define KR_ERR_CONTEXT               0xF0000019u
#define KR_ERR_SHARING               0xF000001Au

#define KR_ERR_SW63_BASE    0xF0000C00u /* | SW2 */
#define KR_ERR_FLUSH_FAILED 0xFFFFFFFFu
#define KR_ERR_RSA_RANGE    0x00000401u /* session-key block not below the modulus */
#define KR_ERR_LOAD_OPEN    0xFFFFFFF3u /* -13: disk file missing or empty */
#define KR_ERR_LOAD_WRITE   0xFFFFFFFAu /* -6: writing the file onto the token failed */

/* The message for a result code, as UTF-8 text (never NULL). Codes outside
 * the library's own range give the text for an unknown error. */
const char *KRGetErrorMessage(uint32_t code);

/* The same message in the GBK (code page 936) encoding. */
const char *KRGetErrorMessageGBK(uint32_t code);

#ifdef __cplusplus
}
#endif

#endif /* KR460_ERRORS_H */
