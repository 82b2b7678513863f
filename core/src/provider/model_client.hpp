#pragma once
// The direct model client: a model server's base URL, a credential, a model
// name and sampling settings, and one call that streams a reply. Every
// attempt is a POST to "/v1/messages" in the form of the Anthropic Messages
// API; the answer may come as Anthropic events or OpenAI-style chunks.
//
// Several calls may run on one client at once; a call only reads it. The
// client sets no time limit of its own: callers bound the call themselves.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cancel/cancel.hpp"
#include "error/error.hpp"
#include "http/client.hpp"
#include "provider/credential.hpp"
#include "provider/message.hpp"
#include "provider/reply.hpp"
#include "provider/request_body.hpp"
#include "provider/stream.hpp"

namespace trelvin::provider {

// Waits for the given time; the wait between two attempts goes through it.
using Sleeper = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

class ModelClient {
public:
    static ModelClient new_with_credential(std::string base_url, std::shared_ptr<CredentialSource> credential,
                                           std::string model);
    static ModelClient new_with_api_key(std::string base_url, std::string key, std::string model);

    ModelClient(const ModelClient&) = delete;
    ModelClient& operator=(const ModelClient&) = delete;

    // Replaces the whole record; calls under way keep what they read.
    void set_sampling(Sampling sampling);
    std::string current_model() const;
    Sampling current_sampling() const;
    // As given, trailing "/" removed.
    const std::string& base_url() const { return base_url_; }
    // The HTTP client its calls go through: a request sent on it beforehand
    // leaves its finished connection for them.
    const std::shared_ptr<http::Client>& http() const { return http_; }
    // Sends through a client kept by the caller, whose connections outlive
    // this model client. Set before the first call.
    void use_http(std::shared_ptr<http::Client> http) {
        if (http) http_ = std::move(http);
    }

    // Asks the model not to think aloud. Set before the first call.
    bool no_thinking = false;
    // A real timer unless a test puts its own.
    Sleeper sleeper;

    // Sends the conversation, retrying what is worth retrying and renewing
    // the credential once on 401, and streams the answer: every text piece
    // goes to on_text as it arrives (on this task, between two reads). A
    // cancel is no failure: the reply then has the stop reason Cancelled and
    // whatever had arrived. The arguments must outlive the call.
    boost::asio::awaitable<Result<ModelReply>> stream_reply(std::string_view system,
                                                            const std::vector<Message>& messages,
                                                            const std::vector<ToolSpec>& tools,
                                                            const OnText& on_text, CancelToken& cancel) const;

    // The compact JSON body that stream_reply sends for these arguments.
    std::string request_body(std::string_view system, const std::vector<Message>& messages,
                             const std::vector<ToolSpec>& tools) const;

private:
    ModelClient(std::string base_url, std::shared_ptr<CredentialSource> credential, std::string model);

    http::Request attempt_request(const std::string& body, const std::string& key, bool api_key) const;
    boost::asio::awaitable<bool> pause(std::chrono::milliseconds delay, CancelToken& cancel) const;
    boost::asio::awaitable<Result<ModelReply>> read_stream(http::Response& response, const OnText& on_text,
                                                           CancelToken& cancel) const;

    std::string base_url_;
    std::shared_ptr<http::Client> http_;
    std::shared_ptr<CredentialSource> credential_;
    mutable std::shared_mutex model_lock_;
    std::string model_;  // guarded by model_lock_
    mutable std::shared_mutex sampling_lock_;
    Sampling sampling_;  // guarded by sampling_lock_
};

}  // namespace trelvin::provider
