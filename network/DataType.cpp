#include "network/DataType.h"

#include <QByteArray>
#include <QMetaEnum>

namespace network {

const char *dataTypeKey(DataType type)
{
    return QMetaEnum::fromType<DataType>().valueToKey(static_cast<int>(type));
}

DataType dataTypeFromKey(QByteArrayView key)
{
    const QByteArray name = key.toByteArray(); // keyToValue wants a terminated string
    bool found = false;
    const int value = QMetaEnum::fromType<DataType>().keyToValue(name.constData(), &found);
    return static_cast<DataType>(found ? value : -1);
}

} // namespace network
