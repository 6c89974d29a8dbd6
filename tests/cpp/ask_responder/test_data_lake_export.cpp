// File names of the knowledge data lake: the entity's text cleaned, cut and
// numbered, and every name made safe for the disk.
#include "harness.hpp"

#include "ask_responder/module.hpp"
#include "ask_responder/orchestration/data_lake_export.hpp"

#include <string>
#include <utility>
#include <vector>

// Each name is evaluated as a Python literal in single quotes, so "\\\\" is one backslash and
// "\\t" a tab. Every leading dot becomes "_" ("..." gives "___"), while dots after the first slash
// in "../../etc" stay. Non-ASCII letters are kept, and "" stays "".
TEST_CASE("a name loses only what file systems refuse and never starts with a dot", "[data lake]") {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"top_regions", "top_regions"},  {"q1/totals", "q1_totals"},    {"q1\\\\totals", "q1_totals"},
        {"../../etc", "___.._etc"},      {".hidden", "_hidden"},        {"...", "___"},
        {"a b\\tc", "a b_c"},            {"caf\\u00e9", "caf\u00e9"},    {"v1.2-final", "v1.2-final"},
        {"", ""},                        {"a:b*c?d", "a_b_c_d"},        {"\\u00ab\\u00e1\\u00bb", "\u00ab\u00e1\u00bb"},
    };
    for (const auto& [name, safe] : cases) {
        INFO(name);
        CHECK(ar::safe_data_lake_file_name(test::eval("'" + name + "'")).cast<std::string>() == safe);
    }
}

TEST_CASE("an unnamed table is named after the first text of its entity", "[data lake]") {
    // Each case builds its entity as a SimpleNamespace carrying only the attributes the case sets.
    test::exec("from types import SimpleNamespace as _NS");
    // An empty nl_sentence_name gives way to nl_sentence_description, and nl_answer_name is chosen
    // over nl_sentence. Punctuation is dropped, spaces become "_", the text is cut to 80
    // characters, and "_3" is appended. With no text, "entity" plus the eid is used.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"_NS(nl_sentence_name='Top customers, by region?')", "Top_customers_by_region_3.csv"},
        {"_NS(nl_sentence_name='', nl_sentence_description='Monthly totals')", "Monthly_totals_3.csv"},
        {"_NS(nl_answer_name='Q1 (net)', nl_sentence='later')", "Q1_net_3.csv"},
        {"_NS(eid=77)", "entity77_3.csv"},
        {"_NS(nl_sentence='x' * 100)", std::string(80, 'x') + "_3.csv"},
        {"_NS(nl_sentence='.\\u2026dots')", "\u2026dots_3.csv"},
        {"_NS(nl_sentence='ventas del a\\u00f1o')", "ventas_del_a\u00f1o_3.csv"},
    };
    for (const auto& [entity, file_name] : cases) {
        INFO(entity);
        CHECK(ar::compose_data_lake_file_name(test::eval(entity), 3).cast<std::string>() == file_name);
    }
}
