// KRRunProgram: runs a program stored as a token file on the data sent.
#include <cstring>

#include "kr460/kr460.h"
#include "tokenlib/byte_order.h"
#include "tokenlib/command.h"
#include "tokenlib/file_id.h"

extern "C" uint32_t KRRunProgram(KRContext *context, const char *program_id, const uint8_t *input,
                                 uint32_t input_length, uint8_t *output, uint32_t output_capacity,
                                 uint32_t *output_length) {
  using namespace kr460::tokenlib;
  DeviceEntry *entry = OpenEntry(context);
  if (entry == nullptr) return KR_ERR_CONTEXT;
  uint16_t id = 0;
  if (!ParseFileId(program_id, &id)) return KR_ERR_PARAMETER;
  // The input must fit the command data area.
  if (input_length > KR_DATA_MAX || (input == nullptr && input_length != 0))
    return KR_ERR_PARAMETER;

  KRCommandBlock block;
  BeginCommand(&block, Ins::kRunProgram, Low(id), High(id), Low(input_length), High(input_length),
               input_length);
  if (input_length != 0) std::memcpy(CommandData(&block), input, input_length);
  const uint32_t result = Transact(entry, &block);
  if (result != KR_OK) return result;

  const uint32_t produced = block.response_length;
  if (output_capacity < produced || (output == nullptr && produced != 0))
    return KR_ERR_BUFFER_TOO_SMALL;
  if (produced != 0) std::memcpy(output, ResponseData(&block), produced);
  if (output_length != nullptr) *output_length = produced;
  return KR_OK;
}
