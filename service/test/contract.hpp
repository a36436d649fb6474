#pragma once
// The service's answers measured against the table the client's types are generated from
// (contracts/service.json): the routes it lists and what each answers.
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace hinto::test {

// What is wrong with `answer` as the answer of `route` ("GET /dm/{userId}"): empty when it fits.
std::string answerProblem(const std::string& route, const nlohmann::json& answer);
// The same for the body of a refused call.
std::string refusalProblem(const nlohmann::json& answer);
// The same for one event of a streamed answer (its "type" names the event).
std::string eventProblem(const std::string& route, const nlohmann::json& event);
// Every route the table lists, streamed ones included.
std::set<std::string> contractRoutes();

}  // namespace hinto::test
