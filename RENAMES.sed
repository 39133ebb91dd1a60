# Renames of the SMC/sensor side and the watch reporter's phone query, for files outside
# helper/smc, watch_reporter and platform that still use the old names. Apply with
#   sed -i -f RENAMES.sed <files>
# The SMC side moved from namespace orrery into orrery::helper; the replacements are qualified with
# `helper::` so that they resolve from namespace orrery and from orrery::helper alike. Only code forms
# of "SMC" are matched (the word also names the device in comments and user-visible texts).
#
# Include paths.
s/\bhelper\/smc\/ory_smc_helper\.h\b/helper\/smc\/smc_collection.h/g
s/\bhelper\/smc\/ory_smc_profile_keys\.h\b/helper\/smc\/smc_key_tables.h/g
s/\bhelper\/smc\/ory_temperature_fans\.h\b/helper\/smc\/sensor_collector.h/g
s/\bhelper\/smc\/tq_m1_iohid_sensors\.h\b/helper\/smc\/hid_die_temperatures.h/g
s/\bhelper\/smc\/tq_system_info\.h\b/helper\/smc\/system_info.h/g
s/\bwatch_reporter\/tq_mobile_device\.h\b/watch_reporter\/phone_query.h/g
# Controller connection, key access, decoding: class SMC -> helper::Smc, SMCValue -> helper::SmcValue.
s/<SMC>/<helper::Smc>/g
s/\bSMC::/helper::Smc::/g
s/\bSMC&/helper::Smc\&/g
s/\bSMC smc\b/helper::Smc smc/g
s/\bSMCValue\b/helper::SmcValue/g
# Sensor collector: ORYTemperatureFans -> helper::SensorCollector.
s/\bORYTemperatureFans\b/helper::SensorCollector/g
# Collection paths: struct ORY_SMCHelper (static members only) -> namespace helper::smc_collection.
s/\bORY_SMCHelper::/helper::smc_collection::/g
s/\bSMCCollectionPlan\b/helper::smc_collection::Plan/g
s/\bSMCReadings\b/helper::smc_collection::Readings/g
s/\bSMCSensorMap\b/helper::smc_collection::RewritableMap/g
# Key tables: struct ORY_SMCProfileKeys -> namespace helper::smc_key_tables; the table type.
s/\bORY_SMCProfileKeys::/helper::smc_key_tables::/g
s/\bSMCKeyTable\b/helper::SmcKeyTable/g
s/\borrery::isEfficiencyCoreKey\b/orrery::helper::smc_key_tables::isEfficiencyCoreKey/g
s/\borrery::isPerformanceCoreKey\b/orrery::helper::smc_key_tables::isPerformanceCoreKey/g
# HID die temperatures and system information: static-only structs -> namespaces.
s/\bTQM1IOHIDSensors::/helper::hid_die_temperatures::/g
s/\bTQSystemInfo::/helper::system_info::/g
# Free functions and constants that moved from orrery into orrery::helper.
s/\borrery::keyCode\b/orrery::helper::keyCode/g
s/\borrery::keyString\b/orrery::helper::keyString/g
s/\borrery::isFirstGenerationModel\b/orrery::helper::isFirstGenerationModel/g
s/\borrery::mergedThen\b/orrery::helper::mergedThen/g
s/\borrery::temperatureEntry\b/orrery::helper::temperatureEntry/g
s/\borrery::fanEntry\b/orrery::helper::fanEntry/g
s/\borrery::isReportedTemperature\b/orrery::helper::isReportedTemperature/g
s/\borrery::kLowestReportedTemperature\b/orrery::helper::kLowestReportedTemperature/g
# Phone query: classes TQMobileDevice / TQMobileDeviceC (static members only) -> namespace
# watch_reporter::phone_query.
s/\bTQMobileDeviceC::deviceCompanionProxyRequest\b/phone_query::companionProxyRequest/g
s/\bTQMobileDevice::/phone_query::/g
# Platform edges: typed results instead of int statuses.
s/\bsim::SimSMCUserClient::kFailure\b/platform::SMCResult::ioError/g
s/\bplatform::kPlistFormatXML\b/platform::PlistFormat::xml/g
s/\bplatform::kPlistFormatBinary\b/platform::PlistFormat::binary/g
