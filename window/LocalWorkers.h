#pragma once
// The pane's local workers, made, named and deleted apart from the engine's headers (the two share answer
// names).

#include <QString>

class CLocalCopier;
class CLocalCounter;

struct LocalWorkerDeleter {
    void operator()(CLocalCounter* worker) const;
    void operator()(CLocalCopier* worker) const;
};

CLocalCounter* NewLocalCounter();
CLocalCopier* NewLocalCopier();
void SetCopierPortName(CLocalCopier* copier, const QString& portName);
