// A careless host, put in front of the stand-in's own services.
//
// Each fault offers a table of its own under the service's global name
// (Host::addGlobal) that answers through the stand-in's table except where
// it lies; when the fault goes, the stand-in's own table answers again.
// Make a fault before the module looks the service up (a module may keep
// the table it was given) and keep it alive while anything may call through
// its table.  One fault of a kind lives at a time: the C callbacks reach it
// through `active`.
#ifndef ZK_TESTS_HOST_FAULTS_H
#define ZK_TESTS_HOST_FAULTS_H

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zk/host.h"
#include "zk/panel.h"
#include "zkhost/host.h"

namespace testhost {

// Offers `fault` under `name` while it lives, then `own` again.
template <class Table>
class Offered {
  public:
    Offered(zkhost::Host &host, const char *name, Table *own, const Table &fault)
        : host_(host), name_(name), own_(own), table_(fault) {
        host_.addGlobal(name_, &table_);
    }
    ~Offered() { host_.addGlobal(name_, own_); }
    Offered(const Offered &) = delete;
    Offered &operator=(const Offered &) = delete;
    Table *table() { return &table_; }
    const Table &own() const { return *own_; }

  private:
    zkhost::Host &host_;
    std::string name_;
    Table *own_;
    Table table_;
};

// "LWPanelServices" whose createPanel answers null.  The module fills the
// last slot of this table, not the stand-in's.
class RefusedPanels {
  public:
    explicit RefusedPanels(zkhost::Host &host)
        : offered_(host, ZK_GLOBAL_PANEL_SERVICES, host.panels().services(), refusing(host)) {}
    PanelServices *services() { return offered_.table(); }

  private:
    static PanelServices refusing(zkhost::Host &host) {
        PanelServices table = *host.panels().services();
        table.createPanel = [](const char *, PanelServices *) -> Panel { return nullptr; };
        return table;
    }
    Offered<PanelServices> offered_;
};

// "EnvelopeHandler" whose create can be made to answer null (with no error
// text), recording the time of every evaluate call.
class EnvelopeFaults {
  public:
    explicit EnvelopeFaults(zkhost::Host &host)
        : offered_(host, ZK_GLOBAL_ENVELOPE, host.envelopes().service(), watching(host)) {
        active = this;
    }
    ~EnvelopeFaults() { active = nullptr; }
    void failCreate(bool fail) { failCreate_ = fail; }
    const std::vector<double> &evaluations() const { return evaluations_; }

  private:
    static EnvelopeService watching(zkhost::Host &host) {
        EnvelopeService table = *host.envelopes().service();
        table.create = [](const char **errorText) -> EnvelopeHandle {
            if (active->failCreate_) return nullptr;
            return active->offered_.own().create(errorText);
        };
        table.evaluate = [](EnvelopeHandle envelope, double time, double *value) {
            active->evaluations_.push_back(time);
            active->offered_.own().evaluate(envelope, time, value);
        };
        return table;
    }
    static inline EnvelopeFaults *active = nullptr;
    Offered<EnvelopeService> offered_;
    bool failCreate_ = false;
    std::vector<double> evaluations_;
};

// "LW Item Info" recording the time of every param call.
class ParamTimes {
  public:
    explicit ParamTimes(zkhost::Host &host)
        : ParamTimes(host, static_cast<ItemInfo *>(host.global(ZK_GLOBAL_ITEM_INFO))) {}
    ~ParamTimes() { active = nullptr; }
    std::vector<double> &times() { return times_; }

  private:
    ParamTimes(zkhost::Host &host, ItemInfo *own)
        : offered_(host, ZK_GLOBAL_ITEM_INFO, own, recording(own)) {
        active = this;
    }
    static ItemInfo recording(const ItemInfo *own) {
        ItemInfo table = *own;
        table.param = [](ItemId item, int code, double time, double out[3]) {
            active->times_.push_back(time);
            active->offered_.own().param(item, code, time, out);
        };
        return table;
    }
    static inline ParamTimes *active = nullptr;
    Offered<ItemInfo> offered_;
    std::vector<double> times_;
};

// Counts that disagree with an object's mesh: "LW Object Info" announces
// other counts, and "LWObjectAccess" reports extra points and extra
// polygons (each extra polygon the triangle of points 0, 1, 2, a record
// outside the mesh, which has no normal).  Handles are the stand-in's, so
// those a module holds stay valid.  Nothing is taken over until the first
// object is given counts.
class MisreportedCounts {
  public:
    struct Counts {
        int infoPoints = -1, infoPolygons = -1;  // -1: the object's own
        int extraPoints = 0, extraPolygons = 0;  // added by LWObjectAccess
    };

    explicit MisreportedCounts(zkhost::Host &host) : host_(host) {}
    ~MisreportedCounts() {
        if (active == this) active = nullptr;
    }
    MisreportedCounts(const MisreportedCounts &) = delete;
    MisreportedCounts &operator=(const MisreportedCounts &) = delete;

    void set(ItemId item, Counts counts) {
        counts_[item] = counts;
        if (info_) return;
        ObjectInfo info = *host_.objects().info();
        info.meshSource = [](ItemId object) {
            void *source = active->info_->own().meshSource(object);
            if (source) active->objectOf_[source] = object;
            return source;
        };
        info.pointCount = [](ItemId object) {
            const Counts *c = active->countsOf(object);
            return c && c->infoPoints >= 0 ? c->infoPoints
                                           : active->info_->own().pointCount(object);
        };
        info.polygonCount = [](ItemId object) {
            const Counts *c = active->countsOf(object);
            return c && c->infoPolygons >= 0 ? c->infoPolygons
                                             : active->info_->own().polygonCount(object);
        };
        ObjectAccess access = *host_.objects().access();
        access.mesh = [](void *source) {
            MeshHandle mesh = active->access_->own().mesh(source);
            auto found = active->objectOf_.find(source);
            if (mesh && found != active->objectOf_.end()) active->objectOf_[mesh] = found->second;
            return mesh;
        };
        access.pointCount = [](MeshHandle mesh) {
            const int own = active->access_->own().pointCount(mesh);
            const Counts *c = active->countsOfMesh(mesh);
            return own + (c && mesh ? c->extraPoints : 0);
        };
        access.polygonCount = [](MeshHandle mesh) {
            const int own = active->access_->own().polygonCount(mesh);
            const Counts *c = active->countsOfMesh(mesh);
            return own + (c && mesh ? c->extraPolygons : 0);
        };
        access.polygon = [](MeshHandle mesh, int index) -> const PolygonRecord * {
            const int own = active->access_->own().polygonCount(mesh);
            if (index < own) return active->access_->own().polygon(mesh, index);
            const Counts *c = active->countsOfMesh(mesh);
            static const uint16_t triangle[3] = {0, 1, 2};
            static const PolygonRecord extra = {triangle, 3};
            return c && mesh && index - own < c->extraPolygons ? &extra : nullptr;
        };
        active = this;
        info_ = std::make_unique<Offered<ObjectInfo>>(host_, ZK_GLOBAL_OBJECT_INFO,
                                                      host_.objects().info(), info);
        access_ = std::make_unique<Offered<ObjectAccess>>(host_, ZK_GLOBAL_OBJECT_ACCESS,
                                                          host_.objects().access(), access);
    }

  private:
    const Counts *countsOf(ItemId object) const {
        auto found = counts_.find(object);
        return found == counts_.end() ? nullptr : &found->second;
    }
    const Counts *countsOfMesh(const void *meshOrSource) const {
        auto found = objectOf_.find(meshOrSource);
        return found == objectOf_.end() ? nullptr : countsOf(found->second);
    }

    static inline MisreportedCounts *active = nullptr;
    zkhost::Host &host_;
    std::map<ItemId, Counts> counts_;
    std::map<const void *, ItemId> objectOf_;  // mesh sources and handles given out
    std::unique_ptr<Offered<ObjectInfo>> info_;
    std::unique_ptr<Offered<ObjectAccess>> access_;
};

}  // namespace testhost

#endif
