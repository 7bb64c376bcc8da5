#include "gtk/app_scheme.hpp"

#include "gtk/main_thread.hpp"
#include "services/body_reader.hpp"
#include "services/data_file.hpp"
#include "services/fs_service.hpp"
#include "services/worker.hpp"

namespace tarnel {
namespace {

// A plain-text answer to a request on our scheme, taking the body.
void finish_plain(WebKitURISchemeRequest* request, int status, GBytes* body, bool no_store) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), status == 200 ? "OK" : "Refused");
  webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "text/plain; charset=utf-8");
  if (no_store) soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
  finish_plain(request, status, g_bytes_new(text.data(), text.size()), false);
}

// A GET's answer: the file's text, never kept in a cache (the next read
// must see the next save).
void finish_file_text(WebKitURISchemeRequest* request, std::string text) {
  auto* owned = new std::string(std::move(text));
  finish_plain(request, 200,
               g_bytes_new_with_free_func(
                   owned->data(), owned->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, owned),
               true);
}

// Reads a write's body to its end on the file thread, in order with the
// bridge's file operations, writes it to its file there (a temporary file
// of the data folder, or a file the user picked), and answers the
// request on the main thread, letting go of the request and of its body
// (null: an empty body). A blocking read of the body, which WebKit has
// already received whole, costs no turn of the main loop per piece.
void write_body(WebKitURISchemeRequest* request, const DataFileVerdict& verdict, bool owner_only, GInputStream* body) {
  run_on_file_thread([request, path = verdict.path, picked = verdict.picked, owner_only, body] {
    int status = 200;
    std::string error;
    BodyReadResult read = body ? read_body(body, FsService::kMaxTextRead) : BodyReadResult{};
    switch (read.status) {
      case BodyReadResult::Status::complete: {
        BridgeReply written =
            picked ? write_picked_file(path, read.bytes, owner_only) : write_data_file(path, read.bytes);
        if (!written.ok) {
          status = 500;
          error = std::move(written.error);
        }
        break;
      }
      case BodyReadResult::Status::too_large:
        status = 413;
        error = "cannot write " + path + ": file too large";
        break;
      case BodyReadResult::Status::failed:
        status = 400;
        error = "cannot read the request body: " + read.error;
        break;
    }
    std::string().swap(read.bytes);
    on_main_thread([request, body, status, error = std::move(error)] {
      finish_text(request, status, error);
      if (body) g_object_unref(body);
      g_object_unref(request);
    });
  });
}

}  // namespace

AppScheme::AppScheme(const AssetIndex& assets, std::string csp, const AllowList& allow_list, const AppFolders& folders,
                     LabelOf label_of, std::string door_key, std::shared_ptr<const PickedPaths> picked)
    : assets_(assets),
      csp_(std::move(csp)),
      allow_list_(allow_list),
      folders_(folders),
      label_of_(std::move(label_of)),
      door_key_(std::move(door_key)),
      picked_(std::move(picked)) {}

void AppScheme::register_on(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(
      context, std::string(kAppScheme).c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<AppScheme*>(self)->serve(request); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
}

void AppScheme::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (is_data_file_uri(uri ? uri : "")) {
    serve_data_file(request, uri);
    return;
  }
  AssetResponse r = serve_asset(assets_, uri ? uri : "");
  GBytes* body = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, r.status, r.status == 200 ? "OK" : nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  // The type as a header too, so the page's fetch sees it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", csp_.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// A write of one of the vault's files with the text as the request's body,
// or a read of the vault with its text as the answer (see data_file.hpp). A
// write answers 200 with no body once the file is on disk, a read 200 with
// the text; a failure answers the error text as the bridge would give it.
// The file work runs on the file thread, in order with the bridge's file
// operations.
void AppScheme::serve_data_file(WebKitURISchemeRequest* request, const char* uri) {
  DataFileRequest r;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "";
  r.uri = uri;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (view) r.window_label = label_of_(view);
  const char* view_uri = view ? webkit_web_view_get_uri(view) : nullptr;
  r.view_uri = view_uri ? view_uri : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) r.origin = origin;
    if (const char* type = soup_message_headers_get_one(headers, "Content-Type")) r.content_type = type;
    if (const char* key = soup_message_headers_get_one(headers, kDataFileKeyHeader)) r.door_key = key;
    if (const char* path = soup_message_headers_get_one(headers, kDataFilePathHeader)) r.file_path = path;
    const char* owner_only = soup_message_headers_get_one(headers, kDataFileOwnerOnlyHeader);
    r.owner_only = owner_only && std::string_view(owner_only) == "1";
  }
  const DataFileVerdict verdict =
      check_data_file_request(r, allow_list_, scope_vars(folders_), folders_.data, door_key_, picked_.get());
  if (!verdict.ok()) {
    finish_text(request, verdict.status, verdict.error);
    return;
  }
  if (r.method == "GET") {
    g_object_ref(request);
    run_on_file_thread([request, path = verdict.path] {
      BridgeReply read = read_data_file(path);
      on_main_thread([request, read = std::move(read)]() mutable {
        if (read.ok) finish_file_text(request, std::move(read.value.get_ref<std::string&>()));
        else finish_text(request, 500, read.error);
        g_object_unref(request);
      });
    });
    return;
  }
  // Only a text body is asked for (see data_file.hpp); it is read and
  // written on the file thread, so a large body never stalls the main loop.
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  g_object_ref(request);
  write_body(request, verdict, r.owner_only, body);
}

}  // namespace tarnel
