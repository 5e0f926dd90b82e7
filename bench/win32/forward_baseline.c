/* The least a forwarded start of the Windows program must do, as a baseline
 * for its own forwarded start: find the running instance's server window by
 * class and name and send it one WM_COPYDATA (type, byte count, bytes),
 * which returns once the instance has handled it.
 *   forward_baseline TYPE DATA
 * Exit code 0, or 1 when no instance runs. */
#include <windows.h>

#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  HWND server = FindWindowA("KELMsgWindowCls", "tuniqueinstance_Test");
  if (!server) return 1;
  COPYDATASTRUCT record;
  record.dwData = (ULONG_PTR)(unsigned long)strtol(argv[1], NULL, 10);
  record.cbData = (DWORD)strlen(argv[2]);
  record.lpData = argv[2];
  SendMessageA(server, WM_COPYDATA, 0, (LPARAM)&record);
  return 0;
}
