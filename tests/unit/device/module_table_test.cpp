// Self-checks of the compiled-in module tables: module i sits at index i of the registry and carries
// the validity signature the registry expects at index i, so no module can initialise adapters in
// another's place.
#include <gtest/gtest.h>

#include <set>

#include "hwamodule.h"
#include "hwamodule_i.h"

namespace {

TEST(ModuleTable, ModuleIAtIndexICarriesSignatureI) {
    std::set<u32> signatures;
    for (u32 i = 0; i < HWA_MODULE_COUNT; i++) {
        SCOPED_TRACE(i);
        const HWA_MODULE_INTERFACE* module = _HwaGetModuleInterface(i);
        ASSERT_NE(module, nullptr);
        ASSERT_NE(_HwaModuleFamilyTable[i], nullptr);
        ASSERT_NE(module->GetValiditySignature, nullptr);
        EXPECT_EQ(module->GetValiditySignature(), _HwaModuleValiditySignatures[i]);
        EXPECT_EQ(_HwaGetModuleValiditySignature(i), _HwaModuleValiditySignatures[i]);
        EXPECT_TRUE(signatures.insert(_HwaModuleValiditySignatures[i]).second)
            << std::hex << "signature 0x" << _HwaModuleValiditySignatures[i] << " twice";
    }
    EXPECT_EQ(_HwaGetModuleInterface(HWA_MODULE_COUNT), nullptr);
    EXPECT_EQ(_HwaGetModuleValiditySignature(HWA_MODULE_COUNT), 0u);
}

} // namespace
