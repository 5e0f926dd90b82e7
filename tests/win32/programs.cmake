# The Windows test programs built from the same sources as their Linux
# twins, plus the message-window transport's own. tests/win32 builds them
# (Windows presets); tests/wine runs each under Wine as one ctest entry,
# win32_<name> (Linux build). Those in the second list show windows.
set(UI_WINDOWS_TESTS rtl_test gui_form_test guard_params_test channel_winmsg_test)
set(UI_WINDOWS_DISPLAY_TESTS app_listing_test)
