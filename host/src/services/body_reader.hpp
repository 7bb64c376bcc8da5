// A request body read to its end without holding up the main loop: the
// stream is read in pieces of at most kBodyPiece bytes through GIO's
// asynchronous reads, each piece finishing in a turn of its own of the
// thread's main context, so the loop serves its other sources (WebKit's
// messages, the page's requests) between two pieces. A stream that can
// poll (a memory stream, a pipe) is read without blocking as its data
// comes; any other is read on GIO's worker threads.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <string>

namespace tarnel {

inline constexpr std::size_t kBodyPiece = 1u << 20;

struct BodyReadResult {
  enum class Status { complete, too_large, failed };
  Status status = Status::complete;
  std::string bytes;  // the whole body, in order, when complete
  std::string error;  // the stream's error, when failed
};

using BodyReadDone = std::function<void(BodyReadResult)>;

// Reads the stream to its end and hands the result to `done`, once, in a
// later turn of the thread-default main context (never before this call
// returns). A body longer than `max_bytes` is refused as too_large without
// reading it all. Holds a reference on the stream until `done` is called.
void read_body_async(GInputStream* stream, std::size_t max_bytes, BodyReadDone done);

// Reads the stream to its end in the calling thread, blocking, with the
// same results and limit as read_body_async: for a thread other than the
// main loop's (the file thread), where a blocking read holds up nothing the
// window waits for and costs no turn of a loop per piece. The stream must
// not be read elsewhere meanwhile.
BodyReadResult read_body(GInputStream* stream, std::size_t max_bytes);

}  // namespace tarnel
