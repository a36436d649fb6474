#pragma once
// Small blocking HTTP calls for the media providers (libcurl), with size and time limits.
#include <string>

namespace hinto::engines {

struct HttpAnswer {
  long status = 0;          // 0: no answer (transport failure)
  std::string body;
  std::string contentType;
  bool tooLarge = false;
};

// POST of a JSON body; the bearer key is sent when not empty.
HttpAnswer httpPostJson(const std::string& url, const std::string& bearer, const std::string& body,
                        int timeoutSeconds, std::size_t maxBytes);
HttpAnswer httpGet(const std::string& url, int timeoutSeconds, std::size_t maxBytes);
// Percent-encodes a query value.
std::string urlEncode(const std::string& s);

// The service is stopping: every provider call under way gives up within about a second (as a
// transport failure) and later ones fail at once.
void cancelProviderCalls();
// Makes a libcurl easy handle of a provider call give up when provider calls are cancelled.
void cancelledOnStop(void* curl);

}  // namespace hinto::engines
