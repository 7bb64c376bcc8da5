/*
 * Drains a GInputStream into a string under a size limit, either through a chain of asynchronous
 * reads or in a blocking loop. The chain keeps its state in one heap-allocated BodyRead, which
 * passes from callback to callback until finish frees it. Both ways take an empty read as the end
 * of the stream and check the limit after each piece.
 */
#include "services/body_reader.hpp"

#include <utility>

namespace tarnel {

namespace {

struct BodyRead {
  GInputStream* stream;
  std::size_t max_bytes;
  BodyReadDone done;
  BodyReadResult result;
};

// Moves the callback and the result out first, so the stream reference and the state are released
// before done runs; read is dangling afterwards.
void finish(BodyRead* read) {
  BodyReadDone done = std::move(read->done);
  BodyReadResult result = std::move(read->result);
  g_object_unref(read->stream);
  delete read;
  done(std::move(result));
}

void read_piece(BodyRead* read) {
  g_input_stream_read_bytes_async(
      read->stream, kBodyPiece, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* async, gpointer data) {
        auto* read = static_cast<BodyRead*>(data);
        GError* error = nullptr;
        GBytes* piece = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), async, &error);
        if (!piece) {
          read->result.status = BodyReadResult::Status::failed;
          read->result.error = error ? error->message : "unknown error";
          // The swap gives up the partial body's storage, which clear() would normally keep.
          std::string().swap(read->result.bytes);
          if (error) g_error_free(error);
          finish(read);
          return;
        }
        gsize size = 0;
        const auto* at = static_cast<const char*>(g_bytes_get_data(piece, &size));
        if (size == 0) {
          g_bytes_unref(piece);
          finish(read);
          return;
        }
        read->result.bytes.append(at, size);
        g_bytes_unref(piece);
        // Checked after appending, so a body of exactly max_bytes passes and at most one piece
        // beyond the limit is held.
        if (read->result.bytes.size() > read->max_bytes) {
          read->result.status = BodyReadResult::Status::too_large;
          std::string().swap(read->result.bytes);
          finish(read);
          return;
        }
        read_piece(read);
      },
      read);
}

}  // namespace

BodyReadResult read_body(GInputStream* stream, std::size_t max_bytes) {
  BodyReadResult result;
  for (;;) {
    // One piece past what is held, straight into the result's own storage.
    const std::size_t held = result.bytes.size();
    result.bytes.resize(held + kBodyPiece);
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, result.bytes.data() + held, kBodyPiece, nullptr, &error);
    if (n < 0) {
      result.status = BodyReadResult::Status::failed;
      result.error = error ? error->message : "unknown error";
      std::string().swap(result.bytes);
      if (error) g_error_free(error);
      return result;
    }
    // Cuts off the unfilled tail: with nothing held and 300 bytes read, the size drops from
    // 1048576 to 300.
    result.bytes.resize(held + static_cast<std::size_t>(n));
    if (n == 0) return result;
    if (result.bytes.size() > max_bytes) {
      result.status = BodyReadResult::Status::too_large;
      std::string().swap(result.bytes);
      return result;
    }
  }
}

void read_body_async(GInputStream* stream, std::size_t max_bytes, BodyReadDone done) {
  read_piece(new BodyRead{G_INPUT_STREAM(g_object_ref(stream)), max_bytes, std::move(done), {}});
}

}  // namespace tarnel
