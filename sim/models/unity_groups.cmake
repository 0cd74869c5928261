# Made by scripts/unity_groups.py: run it again after adding, removing or renaming a model source. The
# sources of a group compile as one translation unit; a source in no group compiles alone.
set_source_files_properties(
  models/bexel/bexel.cpp
  models/bexel/bexel_model.cpp
  PROPERTIES UNITY_GROUP models_bexel_1)
set_source_files_properties(
  models/common/aq_phy.cpp
  models/common/cortina_phy.cpp
  models/common/i2c_bus.cpp
  models/common/keys_without_effect.cpp
  models/common/lan_descriptors.cpp
  models/common/mdio_phy.cpp
  models/common/module_header.cpp
  models/common/msix_vectors.cpp
  PROPERTIES UNITY_GROUP models_common_1)
set_source_files_properties(
  models/common/bcm_phy.cpp
  models/common/dataflash.cpp
  models/common/ets_sensor.cpp
  models/common/nvm_backing.cpp
  models/common/nvm_image.cpp
  models/common/phy_monitor.cpp
  models/common/power_cut.cpp
  models/common/register_faults.cpp
  PROPERTIES UNITY_GROUP models_common_2)
set_source_files_properties(
  models/common/cable_tdr.cpp
  models/common/flash_chips.cpp
  models/common/rx_checks.cpp
  models/common/sfp_module.cpp
  models/common/tx_offload.cpp
  models/common/yonn_phy.cpp
  PROPERTIES UNITY_GROUP models_common_3)
set_source_files_properties(
  models/common/security_frames.cpp
  models/common/serial_eeprom.cpp
  models/common/sriov_cap.cpp
  PROPERTIES UNITY_GROUP models_common_4)
set_source_files_properties(
  models/drisk/drisk.cpp
  models/drisk/drisk_model.cpp
  PROPERTIES UNITY_GROUP models_drisk_1)
set_source_files_properties(
  models/gbe/gbe.cpp
  models/gbe/gbe_cable.cpp
  models/gbe/gbe_cbreak.cpp
  models/gbe/gbe_dma.cpp
  models/gbe/gbe_dmac.cpp
  models/gbe/gbe_eeprom_model.cpp
  models/gbe/gbe_image.cpp
  models/gbe/gbe_led.cpp
  PROPERTIES UNITY_GROUP models_gbe_1)
set_source_files_properties(
  models/gbe/gbe_g109_model.cpp
  models/gbe/gbe_indirect.cpp
  models/gbe/gbe_mailbox.cpp
  models/gbe/gbe_phy_ports.cpp
  models/gbe/gbe_pools.cpp
  models/gbe/gbe_pulse.cpp
  models/gbe/gbe_qav.cpp
  models/gbe/gbe_security.cpp
  PROPERTIES UNITY_GROUP models_gbe_2)
set_source_files_properties(
  models/gbe/gbe_g114_model.cpp
  models/gbe/gbe_hub_swseq.cpp
  models/gbe/gbe_loopknobs.cpp
  models/gbe/gbe_serdes.cpp
  models/gbe/gbe_sriov.cpp
  models/gbe/gbe_steer.cpp
  models/gbe/gbe_tdr.cpp
  models/gbe/gbe_thermal.cpp
  PROPERTIES UNITY_GROUP models_gbe_3)
set_source_files_properties(
  models/gbe/gbe_g124_model.cpp
  models/gbe/gbe_mac.cpp
  models/gbe/gbe_tsync.cpp
  models/gbe/gbe_wake.cpp
  PROPERTIES UNITY_GROUP models_gbe_4)
set_source_files_properties(
  models/gbe/gbe_g129_model.cpp
  models/gbe/gbe_mng.cpp
  PROPERTIES UNITY_GROUP models_gbe_5)
set_source_files_properties(
  models/gbe/gbe_hub_model.cpp
  models/gbe/gbe_msix.cpp
  PROPERTIES UNITY_GROUP models_gbe_6)
set_source_files_properties(
  models/gbe/gbe_legacy_model.cpp
  models/gbe/gbe_offload.cpp
  PROPERTIES UNITY_GROUP models_gbe_7)
set_source_files_properties(
  models/generic/generic.cpp
  models/generic/lpc_bridge.cpp
  PROPERTIES UNITY_GROUP models_generic_1)
set_source_files_properties(
  models/lorvo/lorvo.cpp
  models/lorvo/lorvo_commands.cpp
  models/lorvo/lorvo_csr.cpp
  models/lorvo/lorvo_datapath.cpp
  models/lorvo/lorvo_dcb.cpp
  models/lorvo/lorvo_diag.cpp
  models/lorvo/lorvo_firmware.cpp
  models/lorvo/lorvo_nvm.cpp
  PROPERTIES UNITY_GROUP models_lorvo_1)
set_source_files_properties(
  models/lorvo/lorvo_package.cpp
  models/lorvo/lorvo_pipeline.cpp
  models/lorvo/lorvo_queues.cpp
  models/lorvo/lorvo_recipes.cpp
  models/lorvo/lorvo_resources.cpp
  models/lorvo/lorvo_sched.cpp
  models/lorvo/lorvo_spi.cpp
  models/lorvo/lorvo_switch.cpp
  PROPERTIES UNITY_GROUP models_lorvo_2)
set_source_files_properties(
  models/lorvo/lorvo_switch_rules.cpp
  models/lorvo/lorvo_txq.cpp
  PROPERTIES UNITY_GROUP models_lorvo_3)
set_source_files_properties(
  models/mirdo/mirdo_model.cpp
  models/mirdo/mirdo_phy.cpp
  PROPERTIES UNITY_GROUP models_mirdo_1)
set_source_files_properties(
  models/quillo/quillo.cpp
  models/quillo/quillo_data.cpp
  models/quillo/quillo_data_rx.cpp
  models/quillo/quillo_ext_phy.cpp
  models/quillo/quillo_hmc_locator.cpp
  models/quillo/quillo_i2c.cpp
  models/quillo/quillo_ieee.cpp
  models/quillo/quillo_interrupts.cpp
  PROPERTIES UNITY_GROUP models_quillo_1)
set_source_files_properties(
  models/quillo/quillo_data_tx.cpp
  models/quillo/quillo_lan_hmc.cpp
  models/quillo/quillo_lan_queues.cpp
  models/quillo/quillo_modules.cpp
  models/quillo/quillo_nvm.cpp
  models/quillo/quillo_pe.cpp
  models/quillo/quillo_pe_hmc.cpp
  models/quillo/quillo_pe_stats.cpp
  PROPERTIES UNITY_GROUP models_quillo_2)
set_source_files_properties(
  models/quillo/quillo_pe_qp.cpp
  models/quillo/quillo_spi.cpp
  models/quillo/quillo_steer.cpp
  models/quillo/quillo_timesync.cpp
  PROPERTIES UNITY_GROUP models_quillo_3)
set_source_files_properties(
  models/sorva/sorva.cpp
  models/sorva/sorva_optics.cpp
  PROPERTIES UNITY_GROUP models_sorva_1)
set_source_files_properties(
  models/testdev/flash_board.cpp
  models/testdev/test_endpoint.cpp
  PROPERTIES UNITY_GROUP models_testdev_1)
set_source_files_properties(
  models/xgbe/xgbe.cpp
  models/xgbe/xgbe_cable.cpp
  models/xgbe/xgbe_diag.cpp
  models/xgbe/xgbe_diag_hw.cpp
  models/xgbe/xgbe_diag_int.cpp
  models/xgbe/xgbe_diag_iov.cpp
  models/xgbe/xgbe_diag_lb.cpp
  models/xgbe/xgbe_extphy.cpp
  PROPERTIES UNITY_GROUP models_xgbe_1)
set_source_files_properties(
  models/xgbe/xgbe_bypass.cpp
  models/xgbe/xgbe_dma.cpp
  models/xgbe/xgbe_eeprom.cpp
  models/xgbe/xgbe_fc.cpp
  models/xgbe/xgbe_fcoe.cpp
  models/xgbe/xgbe_flash.cpp
  models/xgbe/xgbe_fwphy.cpp
  models/xgbe/xgbe_gen1.cpp
  PROPERTIES UNITY_GROUP models_xgbe_2)
set_source_files_properties(
  models/xgbe/xgbe_filters.cpp
  models/xgbe/xgbe_hic.cpp
  models/xgbe/xgbe_i2c.cpp
  models/xgbe/xgbe_ipsec.cpp
  models/xgbe/xgbe_link.cpp
  models/xgbe/xgbe_loopback.cpp
  models/xgbe/xgbe_nvm.cpp
  models/xgbe/xgbe_nvm_checksum.cpp
  PROPERTIES UNITY_GROUP models_xgbe_3)
set_source_files_properties(
  models/xgbe/xgbe_hic_flash.cpp
  models/xgbe/xgbe_ocfab.cpp
  models/xgbe/xgbe_offload.cpp
  models/xgbe/xgbe_retimer.cpp
  models/xgbe/xgbe_rsc.cpp
  models/xgbe/xgbe_rss.cpp
  models/xgbe/xgbe_stsr.cpp
  models/xgbe/xgbe_timesync.cpp
  PROPERTIES UNITY_GROUP models_xgbe_4)
set_source_files_properties(
  models/xgbe/xgbe_rxparse.cpp
  models/xgbe/xgbe_stsr_steer.cpp
  PROPERTIES UNITY_GROUP models_xgbe_5)
set_source_files_properties(
  models/zandor/zandor.cpp
  models/zandor/zandor_nvm_image.cpp
  models/zandor/zandor_vf.cpp
  PROPERTIES UNITY_GROUP models_zandor_1)
set_source_files_properties(
  models/zandor/zandor_diag.cpp
  models/zandor/zandor_switch_manager.cpp
  PROPERTIES UNITY_GROUP models_zandor_2)
