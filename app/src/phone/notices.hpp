#pragma once
// What the rest of the application tells the paired phones: a push notice
// about a tab, and that something a phone shows has changed. Both return at
// once and never fail their caller; until phones can be paired the null
// service stands in and nothing is sent.
#include <cstdint>
#include <optional>
#include <string>

namespace trelvin::app::phone {

// The kind of a push notice; the order is the kinds' codes.
enum class AttentionKind : std::uint8_t { Approval, Question, Waiting, Paused, Failed, Done, Mention, Test };

class PhoneNotices {
public:
    virtual ~PhoneNotices() = default;
    // `ask` is the approval or question a phone may answer; `text` what the
    // notice is about. An empty tab id sends nothing.
    virtual void queue_phone_push(const std::string& tab, AttentionKind kind, std::optional<std::string> ask,
                                  std::optional<std::string> text) = 0;
    // Connected phones read their state again; bursts merge into one notice.
    virtual void notify_phones_changed() = 0;
};

class NullPhoneNotices final : public PhoneNotices {
public:
    void queue_phone_push(const std::string&, AttentionKind, std::optional<std::string>,
                          std::optional<std::string>) override {}
    void notify_phones_changed() override {}
};

}  // namespace trelvin::app::phone
