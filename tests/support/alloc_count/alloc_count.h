#pragma once
// Counting the program's allocations (alloc_count.cpp, which replaces operator new): a test
// program that uses it lists that file among its sources.

namespace test_support {

// Starts counting the calls of operator new (on) or stops and answers how many there were.
long count_allocations(bool on);
// True when one allocation made while counting is counted: a check of no allocations would
// pass on nothing if the program's operator new were not this one.
bool counting_sees_allocations();

}  // namespace test_support
