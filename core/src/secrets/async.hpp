#pragma once
// The secret operations for tasks on the async runtime. Each runs on the
// blocking pool, because the keyring calls wait on D-Bus (and on a person
// answering an unlock prompt). The backend is shared so that it outlives a
// wait that is cancelled while the call still runs.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "secrets/backend.hpp"
#include "secrets/secret_store.hpp"

namespace trelvin::secrets {

boost::asio::awaitable<Result<std::optional<std::string>>> get_async(async::Runtime& rt,
                                                                     std::shared_ptr<SecretBackend> backend,
                                                                     std::string name);
boost::asio::awaitable<Result<void>> set_async(async::Runtime& rt, std::shared_ptr<SecretBackend> backend,
                                               std::string name, std::string value);
boost::asio::awaitable<Result<void>> remove_async(async::Runtime& rt, std::shared_ptr<SecretBackend> backend,
                                                  std::string name);
boost::asio::awaitable<void> warm_secret_store_async(async::Runtime& rt, std::shared_ptr<SecretStore> store,
                                                     std::vector<std::string> hosts,
                                                     std::vector<std::string> further_names);

}  // namespace trelvin::secrets
