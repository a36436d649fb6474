#pragma once
// Plain request/response types shared by the server and the handlers. No Beast in here, so
// handler translation units stay cheap to compile.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hinto::http {

struct Request {
  std::string method;                          // upper case: GET, POST …
  std::string peer;                            // the client's address
  std::string path;                            // decoded path without the query
  std::map<std::string, std::string> query;    // decoded query parameters (last one wins)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::vector<std::string> params;             // values of {placeholders} in the route

  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string{} : it->second;
  }
  std::string queryValue(const std::string& name) const {
    auto it = query.find(name);
    return it == query.end() ? std::string{} : it->second;
  }
};

// Sink for a streamed (chunked) body. write() answers false once the client has gone or the
// server is stopping; producers should then stop early. An empty write sends nothing of its own.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  virtual bool write(std::string_view data) = 0;
  // Keeps data to go out with the next write (or the end of the body), in order: pieces that are
  // ready together leave in one send instead of one each.
  virtual bool hold(std::string_view data) { return write(data); }
  // True once the server has ended the stream because it is shutting down; the producer can then
  // still send one closing piece with writeFinal.
  virtual bool interrupted() const { return false; }
  virtual void writeFinal(std::string_view data) { write(data); }
};

struct Reply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body is produced by this function on its own thread and sent chunked.
  std::function<void(StreamWriter&)> stream;
  // When set, the answer is made elsewhere and the request's worker is free at once: the server
  // calls this with the function that sends the final reply (call it exactly once, any thread).
  std::function<void(std::function<void(Reply)> done)> later;
};

using Handler = std::function<Reply(Request&)>;

}  // namespace hinto::http
