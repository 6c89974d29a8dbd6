// Precompiled header: the pybind11 core every source file includes.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/gil_safe_call_once.h>

#include <string>
#include <vector>
