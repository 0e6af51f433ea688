// Small command-line option parser shared by mintkey and sealkit.
//
// Options are declared with a long name, an optional one-letter short name, a
// value type, a need flag, a default and a description. User errors never throw:
// parse() collects them and check() shows the first one with the usage text.
// Only faults in the program's own declarations and lookups throw cmdline_error.
#ifndef TARVEX_CMDLINE_H
#define TARVEX_CMDLINE_H

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace cmdline {

// Carries only a message. range_reader also throws it, but option_with_value::set catches it as a
// std::exception and reports a bad value instead.
class cmdline_error : public std::exception {
public:
    explicit cmdline_error(const std::string &msg) : msg_(msg) {}
    const char *what() const noexcept override { return msg_.c_str(); }

private:
    std::string msg_;
};

namespace detail {

// Picks the specialisation by whether the two types match: identical types are copied, others go
// through a string stream.
template <typename Target, typename Source, bool Same = std::is_same<Target, Source>::value>
struct lexical_cast_t;

template <typename Target, typename Source>
struct lexical_cast_t<Target, Source, true> {
    static Target cast(const Source &arg) { return arg; }
};

// Text to number: standard formatted extraction, and the whole text must go.
template <typename Target, typename Source>
struct lexical_cast_t<Target, Source, false> {
    static Target cast(const Source &arg)
    {
        std::istringstream ss(arg);
        if (std::is_unsigned<Target>::value) {
            // The stream would wrap "-1" to the largest value: a negative count
            // must be refused, not turned into four thousand million.
            std::istringstream probe(arg);
            probe >> std::ws;
            if (probe.peek() == '-')
                throw std::bad_cast();
        }
        Target ret;
        // Example: "12" gives 12, but "12x" and "12 " leave text unread and throw, and an empty
        // text fails the extraction. Without boolalpha, a bool reads 0 or 1 only.
        if (!(ss >> ret) || !ss.eof())
            throw std::bad_cast();
        return ret;
    }
};

template <typename Target, typename Source>
Target lexical_cast(const Source &arg)
{
    return lexical_cast_t<Target, Source>::cast(arg);
}

// Text of a default value as the usage line shows it.
template <typename T>
std::string default_text(const T &value)
{
    std::ostringstream ss;
    ss << value;
    return ss.str();
}

// This non-template overload wins for std::string, which is returned unchanged.
inline std::string default_text(const std::string &value) { return value; }

// Falls back to the raw type name when demangling fails. free accepts the null pointer returned on
// failure.
inline std::string demangle(const char *name)
{
    int status = 0;
    char *p = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string ret = (status == 0 && p) ? p : name;
    std::free(p);
    return ret;
}

template <typename T>
std::string readable_typename()
{
    return demangle(typeid(T).name());
}

// Strings show as "string" rather than the long demangled library type.
template <>
inline std::string readable_typename<std::string>()
{
    return "string";
}

} // namespace detail

template <typename T>
struct default_reader {
    T operator()(const std::string &str) const { return detail::lexical_cast<T>(str); }
};

// Reads with default_reader, then accepts only values from low to high, both ends included.
// Example: range_reader<int>(1, 10) accepts 10 and throws for 11.
template <typename T>
struct range_reader {
    range_reader(const T &low, const T &high) : low(low), high(high) {}
    T operator()(const std::string &str) const
    {
        T ret = default_reader<T>()(str);
        if (ret < low || ret > high)
            throw cmdline_error("range_error");
        return ret;
    }

    T low;
    T high;
};

class parser {
public:
    parser() = default;
    ~parser();
    // The parser owns its option objects.
    parser(const parser &) = delete;
    parser &operator=(const parser &) = delete;

    // Declares a flag: never required, and exist is its only result.
    void add(const std::string &name, char short_name = 0, const std::string &desc = "");

    template <typename T>
    void add(const std::string &name, char short_name, const std::string &desc, bool need,
             const T &def = T())
    {
        add(name, short_name, desc, need, def, default_reader<T>());
    }

    template <typename T, typename F>
    void add(const std::string &name, char short_name, const std::string &desc, bool need,
             const T &def, F reader)
    {
        // Same duplicate check as the flag overload; the reader is stored by value inside the
        // option.
        if (options.count(name))
            throw cmdline_error("multiple definition: " + name);
        option_base *opt =
            new option_with_value_with_reader<T, F>(name, short_name, need, def, desc, reader);
        options[name] = opt;
        ordered.push_back(opt);
    }

    bool exist(const std::string &name) const;

    template <typename T>
    const T &get(const std::string &name) const
    {
        auto it = options.find(name);
        if (it == options.end())
            throw cmdline_error("there is no flag: --" + name);
        // T must be exactly the type given to add: an int option read as long, or any flag, throws
        // a type mismatch. The reference points into the option, which lives as long as the
        // parser.
        auto *p = dynamic_cast<const option_with_value<T> *>(it->second);
        if (!p)
            throw cmdline_error("type mismatch flag '" + name + "'");
        return p->get();
    }

    // Results of the last parse.
    const std::vector<std::string> &rest() const { return others; }
    const std::vector<std::string> &errors() const { return errs; }

    bool parse(int argc, const char *const argv[]);
    void parse_check(int argc, const char *const argv[]);
    void check(int argc, bool ok);
    std::string usage() const;

    // Interface through which parse and usage handle every option, whatever its value type.
    class option_base {
    public:
        virtual ~option_base() = default;
        virtual bool has_value() const = 0;
        virtual bool set() = 0;
        virtual bool set(const std::string &value) = 0;
        virtual bool has_set() const = 0;
        virtual bool valid() const = 0;
        virtual bool must() const = 0;
        virtual const std::string &name() const = 0;
        virtual char short_name() const = 0;
        virtual const std::string &description() const = 0;
        virtual std::string short_description() const = 0;
    };

    class option_without_value : public option_base {
    public:
        option_without_value(const std::string &name, char short_name, const std::string &desc)
            : nam(name), snam(short_name), desc(desc)
        {
        }
        bool has_value() const override { return false; }
        bool set() override
        {
            has = true;
            return true;
        }
        // Refuses a value, so --flag=x counts as an invalid value.
        bool set(const std::string &) override { return false; }
        bool has_set() const override { return has; }
        bool valid() const override { return true; }
        bool must() const override { return false; }
        const std::string &name() const override { return nam; }
        char short_name() const override { return snam; }
        const std::string &description() const override { return desc; }
        std::string short_description() const override { return "--" + nam; }

    private:
        std::string nam;
        char snam;
        std::string desc;
        bool has = false;
    };

    template <typename T>
    class option_with_value : public option_base {
    public:
        // actual starts as def, so get returns the default until a value is read.
        option_with_value(const std::string &name, char short_name, bool need, const T &def,
                          const std::string &desc)
            : nam(name), snam(short_name), need(need), def(def), actual(def)
        {
            // After the members it reads are set.
            this->desc = full_description(desc);
        }
        const T &get() const { return actual; }

        bool has_value() const override { return true; }
        bool set() override { return false; }
        // When read throws, actual and has keep their earlier values.
        bool set(const std::string &value) override
        {
            try {
                actual = read(value);
            } catch (const std::exception &) {
                return false;
            }
            has = true;
            return true;
        }
        bool has_set() const override { return has; }
        // Only a required option that got no value is invalid.
        bool valid() const override { return !(need && !has); }
        bool must() const override { return need; }
        const std::string &name() const override { return nam; }
        char short_name() const override { return snam; }
        const std::string &description() const override { return desc; }
        std::string short_description() const override
        {
            return "--" + nam + "=" + detail::readable_typename<T>();
        }

    protected:
        // Example: an optional int with default 5 and text "size" becomes "size (int [=5])"; a
        // required one leaves out the default.
        std::string full_description(const std::string &d) const
        {
            std::string ret = d + " (" + detail::readable_typename<T>();
            if (!need)
                ret += " [=" + detail::default_text(def) + "]";
            return ret + ")";
        }

        // Any std::exception thrown here makes set report the text as invalid.
        virtual T read(const std::string &s) = 0;

        std::string nam;
        char snam;
        bool need;
        std::string desc;
        bool has = false;
        T def;
        T actual;
    };

    template <typename T, typename F>
    class option_with_value_with_reader : public option_with_value<T> {
    public:
        option_with_value_with_reader(const std::string &name, char short_name, bool need,
                                      const T &def, const std::string &desc, F reader)
            : option_with_value<T>(name, short_name, need, def, desc), reader(reader)
        {
        }

    private:
        // Forwards to the stored reader functor.
        T read(const std::string &s) override { return reader(s); }

        F reader;
    };

private:
    void set_option(const std::string &name, const std::string &value);
    // A short option set without a value: fine for a flag, an error otherwise.
    void set_flag(option_base *opt);

    // options owns the objects; ordered holds the same pointers in declaration order for usage.
    std::map<std::string, option_base *> options;
    std::vector<option_base *> ordered;
    std::string ftr;
    std::string prog_name;
    // Non-option words in command-line order; cleared at the start of each parse.
    std::vector<std::string> others;
    // Cleared at the start of each parse; check prints only the first entry.
    std::vector<std::string> errs;
};

} // namespace cmdline

#endif
