/*
 * Each trace is walked once from sample 0: interpolate_line carries a layer index down the stack
 * of bounds and mask_line carries a 0/1 flag, so neither steps back when a later depth is smaller.
 */
#include "core/strata/strata.hpp"

#include <vector>

namespace strata {

long interpolate_line(const double *const *depth, const double *const *value, std::size_t nb,
                      std::size_t nxl, const double *z, std::size_t ns, double *out) {
    std::vector<double> d(nb), v(nb);
    for (std::size_t j = 0; j < nxl; ++j) {
        for (std::size_t n = 0; n < nb; ++n) {
            d[n] = depth[n][j];
            v[n] = value[n][j];
        }
        double *row = out + j * ns;
        std::size_t layer = 0;
        double topZ = d[0], botZ = d[1], topV = v[0], botV = v[1];
        for (std::size_t k = 0; k < ns; ++k) {
            const double zk = z[k];
            // past every bound the sample lies below, not one per sample
            while (zk > botZ) {
                // With nb = 3 the layers are 0 and 1; layer 2 would need d[3], so the walk stops
                // before reading past the bounds.
                if (++layer + 1 == nb) return static_cast<long>(j);
                topZ = botZ;
                botZ = d[layer + 1];
                topV = botV;
                botV = v[layer + 1];
            }
            const double thickness = botZ - topZ;
            // Bounds at 100 and 110 with values 2 and 4 give a sample at 105 weight 0.5 and value
            // 3.
            const double weight = thickness > 1 ? (zk - topZ) / thickness : 0.0;
            row[k] = topV + (botV - topV) * weight;
        }
    }
    return -1;
}

void mask_line(const double *surf, std::size_t nxl, const double *z, std::size_t ns, double *out) {
    for (std::size_t j = 0; j < nxl; ++j) {
        const double s = surf[j];
        double *row = out + j * ns;
        double mask = 0.0;
        for (std::size_t k = 0; k < ns; ++k) {
            // Depths 10, 20, 15 with s = 12 give 0, 1, 1.
            if (z[k] > s) mask = 1.0;
            row[k] = mask;
        }
    }
}

}  // namespace strata
