#include "shell/plugins.hpp"

namespace trelvin::shell {
namespace {

class Unbuilt final : public Plugin {
public:
    std::string_view name() const override { return "notification"; }
};

}  // namespace
}  // namespace trelvin::shell

namespace trelvin::shell {
std::unique_ptr<Plugin> notification_plugin() { return std::make_unique<Unbuilt>(); }
}  // namespace trelvin::shell
