# The channel tests' peer process: a server, a client or a raw socket peer.
ui_add_helper(channel_peer SOURCES ${CMAKE_CURRENT_LIST_DIR}/channel_peer.cpp LIBS channel gui)
