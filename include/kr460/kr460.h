/* The KR460 token access library.
 *
 * Finds KR460 tokens, keeps the library's device table (128 entries), opens a
 * token through a caller-owned KRContext record and offers one operation per
 * token command. Every operation returns a result code (include/kr460/errors.h);
 * outputs go to caller buffers. The library never allocates for its callers
 * and keeps no pointer to their records.
 *
 * Usual order: KREnumTokens twice (a null array to learn the count, then an
 * array of that size), KROpenToken on one record, any number of commands,
 * KRCloseToken. The device table and the records have no lock of their own: a
 * scan must not overlap opens or commands in the same process. Commands on
 * one token from several threads or processes are serialised per exchange by
 * the token's device lock.
 *
 * Usable from C and C++.
 */
#ifndef KR460_KR460_H
#define KR460_KR460_H

#include <stdint.h>

#include "kr460/errors.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KR_DEVICE_TABLE_SIZE 128u  /* entries of the device table */
#define KR_DEVICE_PATH_MAX   288u  /* longest device path kept by a scan */
#define KR_MESSAGE_SIZE      1030u /* command block message area */
#define KR_DATA_MAX          1024u /* command data / response area */

#define KR_PIN_USER      0u /* 8 bytes */
#define KR_PIN_DEVELOPER 1u /* 24 bytes */

/* The caller's record for one token. Zeroed and indexed by KREnumTokens,
 * filled by KROpenToken. */
typedef struct KRContext {
  uint32_t index;          /* position of the token's entry in the device table */
  uint32_t info;           /* device information bytes 2 and 3, big-endian */
  uintptr_t device;        /* the entry's device handle; 0 while not open */
  uint64_t reserved1;      /* 0 at open */
  uint32_t reserved2;      /* 0 at open */
  uint32_t cc_value;       /* KRQueryCC's 4 bytes at open, first byte least
                              significant; 0 when that query failed */
  uint8_t device_data[16]; /* device information bytes 4 to 19 */
  uint8_t serial[8];       /* device information bytes 26 to 33 */
  uint32_t data_length;    /* 16 after open */
} KRContext;

/* One command/response exchange. Going out, message holds the six header
 * bytes and up to 1024 bytes of data; coming back, the response data and the
 * two status bytes are written from message[6] on. */
typedef struct KRCommandBlock {
  uint8_t message[KR_MESSAGE_SIZE];
  uint16_t send_length;     /* 6 + data length */
  uint16_t response_length; /* response bytes received minus the status word */
} KRCommandBlock;

/* Discovery, open and close. */
uint32_t KREnumTokens(KRContext *contexts, uint32_t *count);
uint32_t KROpenToken(KRContext *context);
uint32_t KRCloseToken(KRContext *context);

/* The message of the settings error that made the last scan fail with
 * KR_ERR_NO_DEVICE_LIST; or, after a scan that could load the settings, why it
 * refused interfaces without opening them (a sim directory or socket that
 * belongs to another user or is open to others; such a scan notes
 * KR_ERR_ACCESS_DENIED); "" when there is nothing to say. Never NULL. */
const char *KRGetLastSettingsError(void);

/* Why the calling thread's last KROpenToken could not take the token's device
 * lock (a lock file that belongs to another user, or a symbolic link or FIFO
 * planted at its name; KROpenToken then returned KR_ERR_ACCESS_DENIED), or "".
 * Never NULL; valid until that thread's next KROpenToken. */
const char *KRGetLastOpenError(void);

/* The device path of the device-table entry the context names, as the scan
 * that filled the entry found it ("/dev/hidraw3", "sim:DIR/NAME.sock"); ""
 * for a null context, an index of 128 or above, or an entry no scan has
 * filled. Never NULL; valid until the next scan. */
const char *KRGetDevicePath(const KRContext *context);

/* PIN commands. pin_type: KR_PIN_USER or KR_PIN_DEVELOPER. A try count of 0
 * is sent as 0xFF. */
uint32_t KRVerifyPin(KRContext *context, const uint8_t *pin, uint32_t pin_length,
                     uint32_t pin_type);
uint32_t KRChangePin(KRContext *context, const uint8_t *old_pin, uint32_t old_length,
                     const uint8_t *new_pin, uint32_t new_length, uint32_t pin_type,
                     uint8_t try_count);

/* File commands. Identifier texts are four hexadecimal digits ("0001",
 * "A082"); only the first four characters are read. */
uint32_t KRUpdateFile(KRContext *context, uint16_t file_id, uint32_t offset, const uint8_t *data,
                      uint32_t length);
uint32_t KRWriteFile(KRContext *context, const char *file_id, uint32_t offset, const uint8_t *data,
                     uint32_t length);
uint32_t KRGetFileInfo(KRContext *context, uint16_t file_id, uint8_t description[3]);

/* Program execution and key generation. output_length may be NULL; the key
 * lengths hold the buffer sizes on entry and the blob sizes on return; the
 * key buffers may be NULL (the keys then stay in the token's files). */
uint32_t KRRunProgram(KRContext *context, const char *program_id, const uint8_t *input,
                      uint32_t input_length, uint8_t *output, uint32_t output_capacity,
                      uint32_t *output_length);
uint32_t KRGenerateRsaKeyPair(KRContext *context, uint16_t modulus_bits, uint32_t public_exponent,
                              const char *public_key_file, const char *private_key_file,
                              uint8_t *public_key, uint32_t *public_key_length,
                              uint8_t *private_key, uint32_t *private_key_length);

/* Initialization commands. Paths: "\" is the root, "\1000\2000" starts at the
 * root, "1000\2000" from the current directory, ".." is identifier 0.
 * KRCreateDirectory mode 0 creates the root (size 0, name NULL, "" or "\"),
 * mode 1 a directory. KRLoadFile returns 0, KR_ERR_LOAD_OPEN (-13) or
 * KR_ERR_LOAD_WRITE (-6). */
uint32_t KRSelectPath(KRContext *context, const char *path);
uint32_t KRCreateDirectory(KRContext *context, const char *dir_id, uint32_t size, uint32_t mode);
uint32_t KRCreateFile(KRContext *context, const char *file_id, uint32_t size, uint8_t kind);
uint32_t KREraseFileSystem(KRContext *context, const char *argument);
uint32_t KRLoadFile(KRContext *context, const char *file_id, uint8_t kind, const char *disk_path);

/* Device information, queries and control. */
uint32_t KRGetTokenInfo(KRContext *context, uint8_t information[38]);
uint32_t KRQueryCC(KRContext *context, uint8_t value[4]);
uint32_t KRQueryCD(KRContext *context, uint8_t block[12]);
uint32_t KRQueryC5(KRContext *context, uint8_t block[36]);
uint32_t KRSetCustomerSeed(KRContext *context, const uint8_t *data, uint32_t length);
uint32_t KRDeviceControl(KRContext *context, uint32_t code, const uint8_t *input,
                         uint32_t input_length, uint8_t *output, uint32_t output_capacity,
                         uint32_t *output_length);

#ifdef __cplusplus
}
#endif

#endif /* KR460_KR460_H */
