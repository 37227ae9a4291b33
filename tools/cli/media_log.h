#pragma once

namespace tarnvel::cli {

// Keeps FFmpeg's own log lines off standard error: the tool's error line already says what
// failed, and the library's wording would only repeat a cause that is never shown.
void silence_media_library_log();

}  // namespace tarnvel::cli
