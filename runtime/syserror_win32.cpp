/*
 * Asks Windows to describe an error code and appends the number, or gives the number alone when no
 * description comes back.
 */
#include <windows.h>

#include "runtime/format.h"
#include "runtime/syserror.h"

namespace runtime {

std::string SystemErrorText(unsigned long code) {
  char* text = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  // On failure text is still null and length is 0, which makes the description empty.
  std::string description(text ? text : "", length);
  // FormatMessageA allocated this buffer, so it is released here once copied.
  if (text) LocalFree(text);
  // The system ends its texts with a line break.
  while (!description.empty() &&
         (description.back() == '\n' || description.back() == '\r' || description.back() == ' '))
    description.pop_back();
  if (description.empty()) return Format("error %u", static_cast<unsigned>(code));
  return Format("%s (error %u)", description, static_cast<unsigned>(code));
}

}  // namespace runtime
