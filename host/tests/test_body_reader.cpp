// A request body read in pieces: the main loop keeps serving its other
// sources while a large or slowly arriving body comes in, the bytes arrive
// whole and in order, a body over the limit is refused and a failing
// stream is reported.
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "services/body_reader.hpp"

// A stream that hands out a number of bytes and then fails, as a peer that
// goes away halfway would; it cannot poll, so GIO reads it on its threads.
struct FailingStream {
  GInputStream parent;
  std::size_t left;
};
struct FailingStreamClass {
  GInputStreamClass parent_class;
};
G_DEFINE_TYPE(FailingStream, failing_stream, G_TYPE_INPUT_STREAM)

static gssize failing_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  auto* self = reinterpret_cast<FailingStream*>(stream);
  if (self->left == 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "the sender went away");
    return -1;
  }
  const gsize n = std::min<gsize>({count, self->left, 1000});
  std::memset(buffer, 'a', n);
  self->left -= n;
  return static_cast<gssize>(n);
}

static void failing_stream_class_init(FailingStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = failing_stream_read;
}
static void failing_stream_init(FailingStream* self) { self->left = 0; }

namespace tarnel {
namespace {

// Bytes where every 4-byte word holds its own index: a piece lost, doubled
// or out of order shows.
std::string patterned(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    const auto word = static_cast<std::uint32_t>(i / 4);
    std::memcpy(&out[i], &word, 4);
  }
  return out;
}

struct Outcome {
  BodyReadResult result;
  std::size_t turns = 0;  // turns of the main loop between the start and the end of the read
};

// Reads the stream on a main context of its own with a source beside it
// that counts the loop's turns, as WebKit's messages would be served.
Outcome read_counting_turns(GInputStream* stream, std::size_t max_bytes) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::size_t turns = 0;
  GSource* counter = g_idle_source_new();
  g_source_set_priority(counter, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      counter,
      +[](gpointer data) -> gboolean {
        ++*static_cast<std::size_t*>(data);
        return G_SOURCE_CONTINUE;
      },
      &turns, nullptr);
  g_source_attach(counter, context);

  std::optional<Outcome> outcome;
  read_body_async(stream, max_bytes, [&](BodyReadResult result) {
    outcome = Outcome{std::move(result), turns};
    g_main_loop_quit(loop);
  });
  EXPECT_FALSE(outcome) << "the read ended before the loop ran";
  if (!outcome) g_main_loop_run(loop);

  g_source_destroy(counter);
  g_source_unref(counter);
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return std::move(*outcome);
}

GInputStream* memory_stream(const std::string& bytes) {
  GBytes* b = g_bytes_new_static(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(b);
  g_bytes_unref(b);
  return stream;
}

void expect_same_bytes(const std::string& got, const std::string& want) {
  ASSERT_EQ(got.size(), want.size());
  const auto [at, _] = std::mismatch(got.begin(), got.end(), want.begin());
  EXPECT_TRUE(at == got.end()) << "first wrong byte at " << (at - got.begin());
}

TEST(BodyReader, LargeBodyInMemoryLetsTheLoopRunBetweenPieces) {
  const std::string body = patterned(64u << 20);
  GInputStream* stream = memory_stream(body);
  const Outcome out = read_counting_turns(stream, std::size_t(256) << 20);
  g_object_unref(stream);
  ASSERT_EQ(out.result.status, BodyReadResult::Status::complete) << out.result.error;
  expect_same_bytes(out.result.bytes, body);
  // A read in one go would leave the loop no turn at all; in pieces it
  // turns at least once for each piece.
  EXPECT_GE(out.turns, body.size() / kBodyPiece);
}

TEST(BodyReader, BodyFromAPipeFedByAThreadArrivesWholeAndInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string body = patterned((8u << 20) + 3);
  std::thread feeder([&body, fd = fds[1]] {
    // A reader that gives up closes its end: the write fails, never the
    // test program.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    for (std::size_t at = 0; at < body.size();) {
      const ssize_t n = ::write(fd, body.data() + at, std::min<std::size_t>(4093, body.size() - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  GInputStream* stream = g_unix_input_stream_new(fds[0], TRUE);
  const Outcome out = read_counting_turns(stream, std::size_t(256) << 20);
  g_object_unref(stream);
  feeder.join();
  ASSERT_EQ(out.result.status, BodyReadResult::Status::complete) << out.result.error;
  expect_same_bytes(out.result.bytes, body);
  EXPECT_GE(out.turns, body.size() / kBodyPiece);
}

TEST(BodyReader, BodiesUpToTheLimitAreTakenLongerOnesRefused) {
  const std::size_t limit = 3 * kBodyPiece + 17;
  const struct {
    std::size_t size;
    BodyReadResult::Status status;
  } cases[] = {
      {0, BodyReadResult::Status::complete},
      {1, BodyReadResult::Status::complete},
      {limit, BodyReadResult::Status::complete},
      {limit + 1, BodyReadResult::Status::too_large},
      {4 * kBodyPiece, BodyReadResult::Status::too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("body of " + std::to_string(c.size) + " bytes");
    const std::string body = patterned(c.size);
    GInputStream* stream = memory_stream(body);
    const Outcome out = read_counting_turns(stream, limit);
    g_object_unref(stream);
    EXPECT_EQ(out.result.status, c.status);
    if (c.status == BodyReadResult::Status::complete) expect_same_bytes(out.result.bytes, body);
    else EXPECT_TRUE(out.result.bytes.empty());
  }
}

TEST(BodyReader, EndlessBodyIsRefusedAtTheLimit) {
  const int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  const Outcome out = read_counting_turns(stream, 4 * kBodyPiece);
  g_object_unref(stream);
  EXPECT_EQ(out.result.status, BodyReadResult::Status::too_large);
}

TEST(BodyReader, StreamErrorIsReportedWithNoBytes) {
  auto* stream = static_cast<FailingStream*>(g_object_new(failing_stream_get_type(), nullptr));
  stream->left = 5000;
  const Outcome out = read_counting_turns(G_INPUT_STREAM(stream), std::size_t(1) << 20);
  g_object_unref(stream);
  EXPECT_EQ(out.result.status, BodyReadResult::Status::failed);
  EXPECT_EQ(out.result.error, "the sender went away");
  EXPECT_TRUE(out.result.bytes.empty());
}

// The blocking read of the file thread: the same bytes, limit and errors.
TEST(BodyReader, BlockingReadGivesWholeBodiesRefusesLongOnesAndReportsErrors) {
  const std::size_t limit = 3 * kBodyPiece + 17;
  for (const std::size_t size : {std::size_t(0), std::size_t(5), limit, limit + 1}) {
    SCOPED_TRACE("body of " + std::to_string(size) + " bytes");
    const std::string body = patterned(size);
    GInputStream* stream = memory_stream(body);
    const BodyReadResult read = read_body(stream, limit);
    g_object_unref(stream);
    if (size <= limit) {
      ASSERT_EQ(read.status, BodyReadResult::Status::complete) << read.error;
      expect_same_bytes(read.bytes, body);
    } else {
      EXPECT_EQ(read.status, BodyReadResult::Status::too_large);
      EXPECT_TRUE(read.bytes.empty());
    }
  }
  // A pipe fed by a thread in small writes: the pieces arrive in order.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string piped = patterned((2u << 20) + 3);
  std::thread feeder([&piped, fd = fds[1]] {
    for (std::size_t at = 0; at < piped.size();) {
      const ssize_t n = ::write(fd, piped.data() + at, std::min<std::size_t>(4093, piped.size() - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  GInputStream* pipe_stream = g_unix_input_stream_new(fds[0], TRUE);
  const BodyReadResult from_pipe = read_body(pipe_stream, std::size_t(256) << 20);
  g_object_unref(pipe_stream);
  feeder.join();
  ASSERT_EQ(from_pipe.status, BodyReadResult::Status::complete) << from_pipe.error;
  expect_same_bytes(from_pipe.bytes, piped);

  auto* failing = static_cast<FailingStream*>(g_object_new(failing_stream_get_type(), nullptr));
  failing->left = 5000;
  const BodyReadResult failed = read_body(G_INPUT_STREAM(failing), std::size_t(1) << 20);
  g_object_unref(failing);
  EXPECT_EQ(failed.status, BodyReadResult::Status::failed);
  EXPECT_EQ(failed.error, "the sender went away");
  EXPECT_TRUE(failed.bytes.empty());
}

}  // namespace
}  // namespace tarnel
