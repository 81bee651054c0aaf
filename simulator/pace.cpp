#include "simulator/pace.h"

namespace kr460sim {

std::chrono::microseconds TokenWorkTime(std::uint8_t ins, std::span<const std::uint8_t> data,
                                        std::uint16_t sw) {
  using std::chrono::microseconds;
  if (sw != 0x9000) return microseconds{0};
  if (ins == 0x46 && data.size() >= 5) {  // data[4]: size code 1, 2, 4
    switch (data[4]) {
      case 1:
        return kKeyGenTime512;
      case 2:
        return kKeyGenTime1024;
      case 4:
        return kKeyGenTime2048;
      default:
        return microseconds{0};
    }
  }
  if (ins == 0xD6 && data.size() >= 4) {  // offset LE16, count LE16, the bytes
    const std::size_t offset = static_cast<std::size_t>(data[0] | data[1] << 8);
    const std::size_t count = static_cast<std::size_t>(data[2] | data[3] << 8);
    if (count == 0) return microseconds{0};  // nothing is programmed
    const std::size_t pages = (offset + count - 1) / kNvmPageSize - offset / kNvmPageSize + 1;
    return kFileWriteSetupTime + kFileWritePageTime * static_cast<long>(pages);
  }
  return microseconds{0};
}

}  // namespace kr460sim
