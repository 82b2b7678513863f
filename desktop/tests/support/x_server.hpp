#pragma once
// A private X server (Xvfb) for one test: it picks a free display number
// itself and goes away with the object.
#include <expected>
#include <memory>
#include <string>

#include "process/child.hpp"

namespace trelvin::testing {

class XServer {
public:
    // Fails when Xvfb is missing or does not come up.
    // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH.
    static std::expected<std::unique_ptr<XServer>, std::string> start(
        const std::string& screen = "1600x1200x24");

    // ":N"
    const std::string& display() const { return display_; }

private:
    XServer(process::Child child, std::string display)
        : child_(std::move(child)), display_(std::move(display)) {}

    process::Child child_;
    std::string display_;
};

}  // namespace trelvin::testing
