#include "shell/plugins.hpp"

namespace trelvin::shell {
namespace {

class Unbuilt final : public Plugin {
public:
    std::string_view name() const override { return "deep_link"; }
};

}  // namespace
}  // namespace trelvin::shell

namespace trelvin::shell {
std::unique_ptr<Plugin> deep_link_plugin() { return std::make_unique<Unbuilt>(); }
void open_links_of_second_start(App&, const std::vector<std::string>&) {}
}  // namespace trelvin::shell
