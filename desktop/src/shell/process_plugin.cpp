#include "shell/plugins.hpp"

namespace trelvin::shell {
namespace {

class Unbuilt final : public Plugin {
public:
    std::string_view name() const override { return "process"; }
};

}  // namespace
}  // namespace trelvin::shell

namespace trelvin::shell {
std::unique_ptr<Plugin> process_plugin() { return std::make_unique<Unbuilt>(); }
}  // namespace trelvin::shell
