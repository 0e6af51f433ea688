/*
 * Implements the parser's non-template parts: registering flags, turning argv into option values,
 * leftover words and error messages, and building the usage text. A program declares options with
 * add. It then either calls parse_check, which adds a help flag if none exists, parses, and exits
 * on help or error, or calls parse and reads errors() itself. Options are found by long name in
 * options, while ordered keeps declaration order for the usage text. The destructor deletes each
 * option object that add created.
 */
#include "cmdline.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace cmdline {

parser::~parser()
{
    for (auto &entry : options)
        delete entry.second;
}

void parser::add(const std::string &name, char short_name, const std::string &desc)
{
    // Duplicate long names throw here; a duplicate short letter is caught only when parse builds
    // its lookup.
    if (options.count(name))
        throw cmdline_error("multiple definition: " + name);
    option_base *opt = new option_without_value(name, short_name, desc);
    options[name] = opt;
    ordered.push_back(opt);
}

bool parser::exist(const std::string &name) const
{
    auto it = options.find(name);
    if (it == options.end())
        throw cmdline_error("there is no flag: --" + name);
    // For a valued option this tells whether a value was given, not whether it differs from the
    // default.
    return it->second->has_set();
}

void parser::set_option(const std::string &name, const std::string &value)
{
    auto it = options.find(name);
    if (it == options.end()) {
        errs.push_back("undefined option: --" + name);
        return;
    }
    // A flag given as --name=x lands here and is reported as invalid. A valued option whose text
    // cannot be read keeps its earlier value.
    if (!it->second->set(value))
        errs.push_back("option value is invalid: --" + name + "=" + value);
}

void parser::set_flag(option_base *opt)
{
    if (!opt->set())
        errs.push_back("option needs value: --" + opt->name());
}

bool parser::parse(int argc, const char *const argv[])
{
    // Given flags and values stay from an earlier parse on purpose: parsing the
    // same arguments again gives the same result.
    errs.clear();
    others.clear();

    if (argc < 1) {
        errs.push_back("argument number must be longer than 0");
        return false;
    }
    // Only the first parse takes the program name from argv[0].
    if (prog_name.empty())
        prog_name = argv[0];

    // Options without a letter stay out of the map. Two options sharing a letter fail the whole
    // parse before any argument is read.
    std::map<char, std::string> lookup;
    for (const auto &entry : options) {
        if (entry.first.empty())
            continue;
        char c = entry.second->short_name();
        if (c == 0)
            continue;
        if (lookup.count(c)) {
            errs.push_back(std::string("short option '") + c + "' is ambiguous");
            return false;
        }
        lookup[c] = entry.first;
    }

    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg.compare(0, 2, "--") == 0) {
            const std::string body = arg.substr(2);
            const std::string::size_type eq = body.find('=');
            // Example: --out=a.bin sets out to a.bin, and --out= passes an empty text to the
            // reader.
            if (eq != std::string::npos) {
                set_option(body.substr(0, eq), body.substr(eq + 1));
                continue;
            }
            auto it = options.find(body);
            if (it == options.end()) {
                errs.push_back("undefined option: --" + body);
                continue;
            }
            // Example: --out a.bin takes the next argument as the value, even if it starts with a
            // dash.
            if (it->second->has_value()) {
                if (i + 1 >= argc) {
                    errs.push_back("option needs value: --" + body);
                } else {
                    i++;
                    set_option(body, argv[i]);
                }
            } else {
                // Only flags reach here, and a flag's set() always succeeds.
                it->second->set();
            }
        } else if (arg.compare(0, 1, "-") == 0) {
            // A lone dash is skipped and does not go into rest().
            if (arg.size() == 1)
                continue;
            // Every letter is a short option; a value only ever comes from the
            // next argument, and only for the last letter.
            for (std::string::size_type j = 1; j < arg.size(); j++) {
                const char c = arg[j];
                auto found = lookup.find(c);
                if (found == lookup.end()) {
                    errs.push_back(std::string("undefined short option: -") + c);
                    continue;
                }
                option_base *opt = options[found->second];
                // Example: -vo a.bin sets flag v and gives a.bin to o. With o valued, -ov a.bin
                // reports that o needs a value, sets v, and leaves a.bin in rest().
                if (j + 1 == arg.size() && i + 1 < argc && opt->has_value()) {
                    i++;
                    set_option(found->second, argv[i]);
                } else {
                    set_flag(opt);
                }
            }
        } else {
            others.push_back(arg);
        }
    }

    // Missing required options are reported after all argument errors, one message each.
    for (const auto &entry : options)
        if (!entry.second->valid())
            errs.push_back("need option: --" + entry.first);

    return errs.empty();
}

void parser::parse_check(int argc, const char *const argv[])
{
    if (!options.count("help"))
        add("help", '?', "print this message");
    // A failed parse ends the process inside check.
    check(argc, parse(argc, argv));
}

void parser::check(int argc, bool ok)
{
    // An empty command line shows the usage as help does, but only when it
    // failed to parse (required options missing); otherwise the run goes on.
    if ((argc == 1 && !ok) || exist("help")) {
        std::cerr << usage();
        std::exit(0);
    }
    if (ok)
        return;
    // Only the first error is shown; a parse failure exits with status 1, while help exits with 0.
    std::cerr << (errs.empty() ? std::string() : errs[0]) << std::endl << usage();
    std::exit(1);
}

std::string parser::usage() const
{
    std::ostringstream oss;
    oss << "usage: " << prog_name << " ";
    for (const option_base *opt : ordered)
        if (opt->must())
            oss << opt->short_description() << " ";
    oss << "[options] ... " << ftr << std::endl;
    oss << "options:" << std::endl;

    // The widest long name sets the column, and each description starts 4 spaces past it. Example:
    // names in and output give width 6, so --in is followed by 8 spaces.
    std::string::size_type width = 0;
    for (const option_base *opt : ordered)
        width = std::max(width, opt->name().length());
    for (const option_base *opt : ordered) {
        if (opt->short_name())
            oss << "  -" << opt->short_name() << ", ";
        else
            oss << "      ";
        oss << "--" << opt->name();
        oss << std::string(width + 4 - opt->name().length(), ' ');
        oss << opt->description() << std::endl;
    }
    return oss.str();
}

} // namespace cmdline
