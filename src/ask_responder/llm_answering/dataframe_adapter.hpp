// The adapter through which the dataframe-question library talks to a chat model.
#pragma once

#include "common/py.hpp"

namespace ar {

// A subclass of the module's `LLM` (pandasai's base class).
py::object make_langchain_adapter_class(py::handle module_name, py::handle llm_base);

}  // namespace ar
