#pragma once
// The capture store's commands; the store and its open live in
// capture/capture_store_open.
namespace tolm::commands {

class Router;

void register_capture_store(Router& router);

}  // namespace tolm::commands
