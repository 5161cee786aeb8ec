#pragma once

namespace restruntime {

// A parameter of an API operation that may be left out; a body is written
// only when it holds a value.
template<typename T>
class OptionalParam
{
public:
    OptionalParam() = default;
    OptionalParam(const T &value)
        : m_Value(value)
        , m_hasValue(true)
    {
    }

    bool hasValue() const { return m_hasValue; }
    const T &value() const { return m_Value; }

    T m_Value{};
    bool m_hasValue = false;
};

} // namespace restruntime
