#pragma once
// The one command dispatcher of the program's own commands.
#include <expected>
#include <functional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace glimmerdash {
class AppHandle;
}

namespace glimmerdash::commands {

using Json = nlohmann::ordered_json;
// The answer of one invocation: the result, or the rejection (an AppError
// object {kind, message}, or a plain JSON string for argument errors and
// unknown commands).
using Reply = std::function<void(std::expected<Json, Json>)>;

// Called on the GUI thread. Inline commands answer before this returns; task
// commands answer later from a worker thread of handle.runtime(). Every
// invocation is answered exactly once; a name not in the table is rejected
// with "Command NAME not found". `args` is the argument object (a binary value
// stands for a raw-bytes payload).
void command_handler(AppHandle& handle, std::string_view command, const Json& args, Reply reply);

// The twenty-six command names, in table order.
std::span<const std::string_view> command_names();
// Whether the named command runs as a task.
bool runs_as_task(std::string_view command);

}  // namespace glimmerdash::commands
