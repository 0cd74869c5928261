// The external thermal sensor (ETS) of t102 boards: a sensor chip on the controller's I2C bus that the
// NVM describes in its ETS section (sensor type, sensor words with location, index in the chip and
// caution threshold). The threshold set-up programs the chip's limit registers from the section and
// fills `mac.thermal`; the data read refreshes the temperatures there. The t102 filler installs both in
// `mac.ops.get_thermal_sensor_data` and `mac.ops.init_thermal_sensor_thresh`.
//
// Both answer TUNDRO_NOT_IMPLEMENTED on any other MAC than the t102, on the device's second function,
// and when the NVM has no usable section.
#pragma once
#include "tundro_type.h"

// Always clears `mac.thermal` first; sensor words that cannot be read are skipped. 0 once the section
// has been walked.
s32 tundro_init_thermal_sensor_thresh_generic(tundro_hw* hw);
// The temperatures of the first three described sensors; an NVM or I2C failure is returned.
s32 tundro_get_thermal_sensor_data_generic(tundro_hw* hw);
