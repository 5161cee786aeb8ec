#pragma once

#include <QString>

#include <expected>
#include <type_traits>

namespace db {

namespace detail {
template<typename R>
struct IsExpected : std::false_type {
};
template<typename T, typename E>
struct IsExpected<std::expected<T, E>> : std::true_type {
};
} // namespace detail

// What an operation answers when it was given up before its end (its
// caller's wait ran out, or the caller cancelled it): the reason where the
// result carries an error text, else the empty value - false, no rows.
template<typename R>
R givenUpResult(const QString &reason)
{
    if constexpr (detail::IsExpected<R>::value)
        return R(std::unexpect, reason);
    else
        return R{};
}

} // namespace db
