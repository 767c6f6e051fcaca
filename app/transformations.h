// The transformation list: validation of the trailing arguments before reading,
// application to the object in command-line order after it, then rounding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class Object;

bool parseTransformations(const std::vector<std::string>& arguments, unsigned first);
bool isFloatList(std::string_view text, int n);
bool applyTransformations(Object& object, const std::vector<std::string>& list);
