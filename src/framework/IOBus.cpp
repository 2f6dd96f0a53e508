/*
 * Wires devices to ports by keeping, for every port, a linked chain of functions for reads and
 * another for writes, which In and Out walk. Init must run first, as it creates the heads and sets
 * the port count that attaching checks against. Connect turns a device's binding table into
 * attachments, and Disconnect takes them out again by device pointer. An empty chain holds a
 * filler node instead of a null, so a walk can call its first function without a test.
 */
#include "framework/IOBus.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "framework/DeviceRegistry.h"

namespace {
IOBus::DummyIO dummyIO;
}

// DriveBits gives 0xFFFFFFFF here, and In's starting value 0xFF cuts it to the byte; ANDed into a
// longer chain it changes nothing.
uint32_t IOBus::DummyIO::InAllOnes(IDevice*, uint32_t) { return DriveBits(0xFF, 0xFF); }

void IOBus::DummyIO::OutIgnore(IDevice*, uint32_t, uint32_t) {}

IOBus::~IOBus() { Release(); }

// Frees the chained nodes behind every head, then the three arrays.
void IOBus::Release() {
  for (PortNode* heads : {readHeads, writeHeads}) {
    if (!heads) continue;
    for (uint32_t p = 0; p < portCount; p++) {
      PortNode* n = heads[p].next;
      while (n) {
        PortNode* next = n->next;
        delete n;
        n = next;
      }
    }
  }
  delete[] readHeads;
  delete[] writeHeads;
  delete[] syncFlags;
  readHeads = writeHeads = nullptr;
  syncFlags = nullptr;
  portCount = 0;
}

bool IOBus::Init(uint32_t ports, DeviceRegistry* reg) {
  registry = reg;
  Release();
  readHeads = new (std::nothrow) PortNode[ports];
  writeHeads = new (std::nothrow) PortNode[ports];
  syncFlags = new (std::nothrow) uint8_t[ports];
  if (!readHeads || !writeHeads || !syncFlags) {
    // portCount is still 0 here, so Release frees the arrays without following the next pointers,
    // which have no value yet.
    Release();
    return false;
  }
  portCount = ports;
  std::memset(syncFlags, 0, ports);
  for (uint32_t p = 0; p < ports; p++) {
    readHeads[p].device = &dummyIO;
    readHeads[p].in = DummyIO::InAllOnes;
    readHeads[p].next = nullptr;
    writeHeads[p].device = &dummyIO;
    writeHeads[p].out = DummyIO::OutIgnore;
    writeHeads[p].next = nullptr;
  }
  return true;
}

bool IOBus::AttachIn(uint32_t port, IDevice* device, InFunction func) {
  if (port >= portCount || !func) return false;
  PortNode& head = readHeads[port];
  if (head.in == DummyIO::InAllOnes) {
    head.device = device;
    head.in = func;
    return true;
  }
  PortNode* n = new (std::nothrow) PortNode;
  if (!n) return false;
  n->device = device;
  n->in = func;
  n->next = head.next;
  head.next = n;
  return true;
}

bool IOBus::AttachOut(uint32_t port, IDevice* device, OutFunction func) {
  if (port >= portCount || !func) return false;
  PortNode& head = writeHeads[port];
  if (head.out == DummyIO::OutIgnore) {
    head.device = device;
    head.out = func;
    return true;
  }
  PortNode* n = new (std::nothrow) PortNode;
  if (!n) return false;
  n->device = device;
  n->out = func;
  n->next = head.next;
  head.next = n;
  return true;
}

uint32_t IOBus::GetChain(uint32_t port, bool out, IDevice** devices, uint32_t max) const {
  if (port >= portCount) return 0;
  uint32_t count = 0;
  for (const PortNode* n = out ? &writeHeads[port] : &readHeads[port]; n; n = n->next) {
    if (n->device == &dummyIO) continue;
    if (count < max) devices[count] = n->device;
    ++count;
  }
  return count;
}

bool IOBus::Connect(IDevice* device, const PortBinding* table) {
  if (registry) registry->Add(device);
  const IDevice::PortTables* tables = device->GetPortTables();
  for (const PortBinding* b = table; b->rule != BindEnd; b++) {
    // Checked before the rule is looked at, because the sync flag below can be set by an entry
    // that attaches nothing.
    if (b->port >= portCount) return false;
    switch (b->rule & 3) {
      case BindIn:
        if (!tables || !tables->in || !AttachIn(b->port, device, tables->in[b->func]))
          return false;
        break;
      case BindOut:
        if (!tables || !tables->out || !AttachOut(b->port, device, tables->out[b->func]))
          return false;
        break;
      default:
        break;
    }
    if (b->rule & BindSync) syncFlags[b->port] = 1;
  }
  return true;
}

bool IOBus::Disconnect(IDevice* device) {
  // Only the device's own entry is removed: another device of the same identity keeps its own.
  if (registry && device->GetID() != 0 && registry->Find(device->GetID()) == device)
    registry->Remove(device->GetID());
  for (int chain = 0; chain < 2; chain++) {
    PortNode* heads = chain == 0 ? readHeads : writeHeads;
    for (uint32_t p = 0; p < portCount; p++) {
      PortNode* n = &heads[p];
      while (n) {
        if (n->device != device) {
          n = n->next;
          continue;
        }
        // The head sits in an array and cannot be unlinked, so a node is removed by copying its
        // successor over it and freeing the successor. With A, C, B, removing A leaves C in the
        // head, which is then tested itself.
        if (PortNode* succ = n->next) {
          *n = *succ;
          delete succ;
          continue;  // examine the same node again
        }
        // The last node has no successor to copy and becomes filler. Behind other nodes it has no
        // effect on reads or writes, and GetChain skips it.
        n->device = &dummyIO;
        if (chain == 0)
          n->in = DummyIO::InAllOnes;
        else
          n->out = DummyIO::OutIgnore;
        break;
      }
    }
  }
  return true;
}
