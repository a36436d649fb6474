// OpenAI-compatible transcription: POST {base}/audio/transcriptions as multipart form data (file,
// model, response_format=json) and read {"text": ...}. whisper.cpp's server, faster-whisper
// servers and hosted APIs answer this.
#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "engines/http_client.hpp"
#include "engines/transcriber.hpp"

namespace hinto::engines {

namespace {

// Sends a recording to a transcription service and turns its JSON answer into a Transcript. A call
// builds its own curl handle, form and header list, blocks until the transfer ends, and frees them
// before it judges the outcome; the answer's bytes gather in a local string. The transport result
// is checked first, then the HTTP status, then the JSON. Failures carry a player-readable text and
// keep the struct's default status of 502.
size_t collect(char* ptr, size_t size, size_t n, void* user) {
  auto& body = *static_cast<std::string*>(user);
  // Past one megabyte further blocks are dropped but still reported as consumed, since a smaller
  // count would make curl abort the transfer with a write error.
  if (body.size() < (1u << 20)) body.append(ptr, size * n);
  return size * n;
}

class ProviderTranscriber : public Transcriber {
 public:
  explicit ProviderTranscriber(TranscriptionProviderSettings s) : s_(std::move(s)) {}

  // Answered from the settings alone; no request is sent, so "ready" does not show that the
  // provider can be reached.
  EngineState state() override { return readyState("provider", "model " + s_.model + ", every language"); }

  Transcript transcribe(std::string_view wav, const PcmAudio&, const std::string& lang) override {
    CURL* curl = curl_easy_init();
    if (!curl) return Transcript{false, {}, "The transcription service could not be reached."};
    curl_mime* form = curl_mime_init(curl);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "file");
    // curl copies the bytes into the form, so a second copy of the recording exists until the form
    // is freed.
    curl_mime_data(part, wav.data(), wav.size());
    // With a file name the part goes out as an uploaded file instead of a plain form field.
    curl_mime_filename(part, "audio.wav");
    curl_mime_type(part, "audio/wav");
    part = curl_mime_addpart(form);
    curl_mime_name(part, "model");
    curl_mime_data(part, s_.model.c_str(), CURL_ZERO_TERMINATED);
    part = curl_mime_addpart(form);
    curl_mime_name(part, "response_format");
    curl_mime_data(part, "json", CURL_ZERO_TERMINATED);
    if (!lang.empty()) {  // a hint: the provider still recognises another language spoken
      part = curl_mime_addpart(form);
      curl_mime_name(part, "language");
      curl_mime_data(part, lang.c_str(), CURL_ZERO_TERMINATED);
    }

    // An empty Expect header keeps curl from announcing a large body and waiting for the server's
    // go-ahead before sending it.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    std::string auth;
    if (!s_.apiKey.empty()) {
      auth = "Authorization: Bearer " + s_.apiKey;
      headers = curl_slist_append(headers, auth.c_str());
    }
    std::string url = s_.baseUrl + "/audio/transcriptions", body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // curl keeps pointers to the header list and the form, so both must live until the transfer
    // has returned.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // Keeps curl from using signals for its time-outs, which is needed when transfers run on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    // Limits the whole transfer, connecting included; connecting alone may take at most the ten
    // seconds above.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(s_.timeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Has to be set before the transfer starts, so that a stopping service can end the call early.
    cancelledOnStop(curl);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_mime_free(form);
    curl_easy_cleanup(curl);

    if (rc == CURLE_OPERATION_TIMEDOUT) return Transcript{false, {}, "The transcription service did not answer in time."};
    if (rc != CURLE_OK) return Transcript{false, {}, "The transcription service could not be reached."};
    if (status < 200 || status >= 300)
      return Transcript{false, {}, "The transcription service refused the audio (HTTP " + std::to_string(status) + ")."};
    // Parsing without exceptions yields a discarded value for broken JSON, which the next test
    // turns into an ordinary failure.
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("text") || !j["text"].is_string())
      return Transcript{false, {}, "The transcription service gave an unreadable answer."};
    // The confidence stays at its default of 1.0 because nothing in the answer is read for it.
    return Transcript{true, j["text"].get<std::string>(), {}};
  }

 private:
  TranscriptionProviderSettings s_;
};

}  // namespace

std::unique_ptr<Transcriber> makeProviderTranscriber(TranscriptionProviderSettings settings) {
  return std::make_unique<ProviderTranscriber>(std::move(settings));
}

}  // namespace hinto::engines
