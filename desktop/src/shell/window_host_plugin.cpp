#include "shell/plugins.hpp"

namespace trelvin::shell {
namespace {

class Unbuilt final : public Plugin {
public:
    std::string_view name() const override { return "window_host"; }
};

}  // namespace
}  // namespace trelvin::shell

namespace trelvin::shell {
std::unique_ptr<Plugin> window_host_plugin() { return std::make_unique<Unbuilt>(); }
}  // namespace trelvin::shell
