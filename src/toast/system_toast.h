#pragma once

#include <string>

// Shows a desktop notification with a title and a text (the text may be empty). The first call
// sets the notifications up for the whole process; every failure is only logged, and a failed
// set-up is never retried.
void ShowToast(const std::wstring& title, const std::wstring& text);

namespace system_toast {

// Names the application ("BriselPavoli安装器") and checks that a notification server answers.
// ShowToast calls it once per process and keeps the result.
bool InitToastOnce();

}  // namespace system_toast
