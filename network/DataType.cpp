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
    // keyToValue reads up to the first NUL and also takes a scoped name
    // ("network::PollInvoices"); a key from the outside must be the name
    // itself.
    const QMetaEnum kinds = QMetaEnum::fromType<DataType>();
    const QByteArray name = key.toByteArray(); // keyToValue wants a terminated string
    bool found = false;
    const int value = kinds.keyToValue(name.constData(), &found);
    return static_cast<DataType>(found && key == QByteArrayView(kinds.valueToKey(value)) ? value : -1);
}

} // namespace network
