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

void read_body_async(GInputStream* stream, std::size_t max_bytes, BodyReadDone done) {
  read_piece(new BodyRead{G_INPUT_STREAM(g_object_ref(stream)), max_bytes, std::move(done), {}});
}

}  // namespace tarnel
