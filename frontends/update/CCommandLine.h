// CCommandLine: Marlet's command line as options, each with its values.
// An argument is an option when it has at least two characters, begins
// with "-" and its second character is not a decimal digit ("-5" is a
// value). An option takes the next argument as its value unless that is an
// option too (then its value is the empty text); an option given twice
// keeps its first entry; later arguments that are not options are added to
// the values of the option named last, and those before the first option
// are ignored. Options are compared exactly (case and the "-" included).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vemo::marlet {

class CCommandLine {
public:
    // Reads argv[1] to argv[argc - 1] afresh; the number of options.
    int Parse(int argc, const char* const* argv);
    bool HasOption(const std::string& option) const { return m_options.contains(option); }
    // Value `n` of `option`; std::out_of_range for an option not given or a
    // value beyond its list.
    const std::string& GetValue(const std::string& option, std::size_t n) const;
    // The number of distinct options.
    int OptionCount() const { return static_cast<int>(m_options.size()); }

    static bool IsOption(const char* argument);

private:
    std::map<std::string, std::vector<std::string>> m_options;
};

} // namespace vemo::marlet
