// The AI fluency scan: read on this device, summarised, nothing sent.
#include "fluency/fluency.h"

#include "commands/router.h"

namespace tolm::commands {

void register_fluency(Router& router) {
    // File, database and git work: the blocking pool, never a bridge worker.
    router.add({"ai_fluency_scan", Runs::Blocking, [](Context& ctx) -> Result {
                    const auto days = ctx.opt<std::int64_t>("days");
                    const auto tools = ctx.opt<std::vector<std::string>>("tools");
                    try {
                        return Json(
                            redact::fluency_scan(days, tools.value_or(std::vector<std::string>{}))
                                .to_json());
                    } catch (const std::exception& e) {
                        return std::unexpected("scan failed: " + std::string(e.what()));
                    }
                }});
}

}  // namespace tolm::commands
