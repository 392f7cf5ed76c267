#include "nntp/propagation_replies.h"

#include <algorithm>

#include "nntp/overview.h"
#include "nntp/survey.h"

namespace feedwatch {

void record_propagation(group_result& group, std::span<const std::string> asked,
                        std::span<const std::int64_t> codes) {
    auto& propagation = group.propagation ? *group.propagation : group.propagation.emplace();
    const std::size_t answered = std::min(asked.size(), codes.size());
    for (std::size_t i = 0; i < answered; ++i) {
        if (codes[i] == NNTP_OK_STAT) {
            ++propagation.asked;
        } else if (codes[i] == NNTP_NO_SUCH_ARTICLE) {
            ++propagation.asked;
            ++propagation.missing;
            propagation.missing_ids.push_back(asked[i]);
        }
    }
}

void record_server_propagation(std::vector<group_result>& groups,
                               const std::vector<std::vector<std::string>>& asks,
                               std::span<const std::int64_t> codes) {
    for (std::size_t g = 0; g < asks.size() && g < groups.size(); ++g) {
        const std::size_t answered = std::min(asks[g].size(), codes.size());
        record_propagation(groups[g], asks[g], codes.first(answered));
        codes = codes.subspan(answered);
    }
}

} // namespace feedwatch
