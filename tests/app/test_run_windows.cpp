#include "test_main_fixture.h"
