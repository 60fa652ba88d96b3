#pragma once
// The station suites use the shared suite database helpers.
#include "bancosuite.h"
