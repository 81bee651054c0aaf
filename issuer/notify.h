// What the host registers: where the two user messages go and who hears of
// each load. Touched only under the module lock.
#pragma once
#include <cstdint>

#include "kr460/automation.h"

namespace kr460::issuer {

void SetMessageCallback(KRMessageCallback cb, void *user);
void SetProgressCallback(KRProgressCallback cb, void *user);

// Shows a message (UTF-8) and returns once the host's callback has returned;
// without a callback the text goes to standard error.
void ShowMessage(const char *text);

// One load done: identifier, bytes loaded, index (1-based) of total.
void ReportProgress(const char *file_id, uint32_t bytes, uint32_t index, uint32_t total);

// The two messages.
inline constexpr char kNotOneTokenMessage[] = "检测到多支KR460，初始化时要求电脑上只能插1支KR460";
inline constexpr char kPinLengthMessage[] = "开发商密码输入长度不合法，请检查";

}  // namespace kr460::issuer
