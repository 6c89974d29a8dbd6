// The knowledge data lake: every result table of an ask kept as a CSV file.
#pragma once

#include "common/py.hpp"

namespace ar {

void export_knowledge_base_data_lake(py::handle entity, py::handle LLM_SmartDataLake, py::handle df_dir_id,
                                     py::handle assets_dir);

// The file name of an unnamed table of the lake: the entity's text, cleaned,
// cut to 80 characters (and to what a file name may hold in bytes), made safe
// and numbered.
py::str compose_data_lake_file_name(py::handle entity, Py_ssize_t number);

// A file name (without its extension) in which path separators, control
// characters and characters file systems refuse become "_" and that never
// starts with a dot, so text typed by a user can neither hide the file nor
// leave the folder; letters and digits of every script stay.
py::str safe_data_lake_file_name(py::handle name);

}  // namespace ar
