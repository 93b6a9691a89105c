// Property sets as tables: a message's keys are listed once, in their order,
// as a tuple of fields (a key and a member of the record) or rows (a key and
// a function of the record that gives the value, or std::nullopt to leave
// the key out); Write walks the table appending one pair per entry, Read
// walks the fields reading each key present into its member.
//
// The C++ type of a value picks its form (TPropertyString<G>):
//   int "%d"; uint32_t and uint16_t "%u"; int64_t "%lld" and uint64_t its
//   bits as "%lld" (QRX only: a ZVP table with them does not compile);
//   std::string, UTF-8 text through SetStringUTF8 / GetStringUTF8 (an empty
//   text is left out);
//   CPropWideText, UTF-8 text written through the wide-text form (the
//   peers' UTF-8, percent-encoded; an empty one is refused and logged);
//   CPropEmptyText, the key and '=' alone (the wide-text form, not required).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "CStdStr.h"
#include "core/services/PropertyKeys.h"
#include "core/services/TPropertyString.h"

struct CPropWideText {
    std::string_view utf8;
};
struct CPropEmptyText {};

template <class R, class M>
struct TPropField {
    const CPropKey* key;
    M R::*member;
};

template <class F>
struct TPropRow {
    const CPropKey* key;
    F value;
};

// Spelt out for compilers without deduction from aggregate initialisers.
template <class R, class M>
TPropField(const CPropKey*, M R::*) -> TPropField<R, M>;
template <class F>
TPropRow(const CPropKey*, F) -> TPropRow<F>;

template <class G>
class TPropertyTable {
    using S = TPropertyString<G>;

public:
    template <class R, class... E>
    static void Write(std::string* str, const R& rec, const std::tuple<E...>& table)
    {
        std::apply([&](const auto&... e) { (WriteEntry(str, rec, e), ...); }, table);
    }

    template <class R, class... E>
    static void Read(const std::string& str, R& rec, const std::tuple<E...>& table)
    {
        std::apply([&](const auto&... e) { (Get(str, *e.key, rec.*e.member), ...); }, table);
    }

    template <class T>
    static void Put(std::string* str, const CPropKey& key, const T& v)
    {
        if constexpr (std::is_same_v<T, int> || std::is_same_v<T, uint32_t> || std::is_same_v<T, uint16_t> ||
                      std::is_same_v<T, int64_t>) {
            S::SetValue(str, key.w, v);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
            S::SetValue(str, key.w, static_cast<int64_t>(v));
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!v.empty()) S::SetStringUTF8(str, key.a, v.c_str());
        } else if constexpr (std::is_same_v<T, CPropWideText>) {
            CStdStrA utf8{std::string(v.utf8)};
            CStdStrW wide;
            FromUTF8W(&utf8, &wide);
            S::SetValue(str, key.w, wide.c_str());
        } else if constexpr (std::is_same_v<T, CPropEmptyText>) {
            S::SetValue(str, key.w, nullptr, false);
        } else {
            static_assert(sizeof(T) == 0, "no property form for this type");
        }
    }

    // The arguments are never null here, so the getters cannot fail.
    template <class T>
    static void Get(const std::string& str, const CPropKey& key, T& v)
    {
        if constexpr (std::is_same_v<T, int> || std::is_same_v<T, uint32_t> || std::is_same_v<T, uint16_t> ||
                      std::is_same_v<T, int64_t>) {
            (void)S::GetValue(&str, key.w, &v);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
            int64_t bits = static_cast<int64_t>(v);
            (void)S::GetValue(&str, key.w, &bits);
            v = static_cast<uint64_t>(bits);
        } else if constexpr (std::is_same_v<T, std::string>) {
            (void)S::GetStringUTF8(&str, key.w, &v);
        } else {
            static_assert(sizeof(T) == 0, "no property form for this type");
        }
    }

private:
    template <class R, class M>
    static void WriteEntry(std::string* str, const R& rec, const TPropField<R, M>& f)
    {
        Put(str, *f.key, rec.*f.member);
    }
    template <class R, class F>
    static void WriteEntry(std::string* str, const R& rec, const TPropRow<F>& row)
    {
        const auto v = row.value(rec);
        if constexpr (requires { v.has_value(); }) {
            if (v.has_value()) Put(str, *row.key, *v);
        } else {
            Put(str, *row.key, v);
        }
    }
};
