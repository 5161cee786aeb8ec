#pragma once

namespace FredDispensePlus {

// An optional operation argument: left out, or given (an empty text given is
// still given).
template<typename T>
class OptionalParam
{
public:
    T m_Value{};
    bool m_hasValue = false;

    OptionalParam() = default;
    OptionalParam(const T &value)
        : m_Value(value)
        , m_hasValue(true)
    {
    }

    bool hasValue() const { return m_hasValue; }
    T value() const { return m_Value; }
};

} // namespace FredDispensePlus
