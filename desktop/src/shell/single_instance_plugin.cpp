#include "shell/plugins.hpp"

namespace trelvin::shell {
namespace {

class Unbuilt final : public Plugin {
public:
    std::string_view name() const override { return "single_instance"; }
};

}  // namespace
}  // namespace trelvin::shell

namespace trelvin::shell {
std::unique_ptr<Plugin> single_instance_plugin(SecondStartHandler) { return std::make_unique<Unbuilt>(); }
}  // namespace trelvin::shell
