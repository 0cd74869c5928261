# Made by scripts/unity_groups.py: run it again after adding, removing or renaming a library source. The
# sources of a group compile as one translation unit (one object of the library's archive); a source in
# no group compiles alone. Included by the top-level CMakeLists.txt once every library exists.
set_source_files_properties(
  adapters/extphy/birrel_phy.cpp
  adapters/extphy/cortina_eeprom.cpp
  adapters/extphy/phy_version.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_extphy_1)
set_source_files_properties(
  adapters/lorcore/lor_controlq.cpp
  adapters/lorcore/lor_eeprom.cpp
  adapters/lorcore/lor_glue.cpp
  adapters/lorcore/lor_nvm.cpp
  adapters/lorcore/lor_nvm_wait.cpp
  adapters/lorcore/lor_osdep.cpp
  adapters/lorcore/lor_reset.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_lorcore_1)
set_source_files_properties(
  adapters/module0/diag/kelto_cable.cpp
  adapters/module0/diag/kelto_d.cpp
  adapters/module0/diag/kelto_d_nvm.cpp
  adapters/module0/diag/kelto_d_port.cpp
  adapters/module0/diag/kelto_d_reg.cpp
  adapters/module0/diag/kelto_d_services.cpp
  TARGET_DIRECTORY tevo PROPERTIES UNITY_GROUP adapters_module0_diag_1)
set_source_files_properties(
  adapters/module0/diag/kelto_d_int.cpp
  adapters/module0/diag/kelto_d_pulse.cpp
  TARGET_DIRECTORY tevo PROPERTIES UNITY_GROUP adapters_module0_diag_2)
set_source_files_properties(
  adapters/module0/kelto_adapter.cpp
  adapters/module0/kelto_barflash.cpp
  adapters/module0/kelto_caps.cpp
  adapters/module0/kelto_flash.cpp
  adapters/module0/kelto_g129_flash.cpp
  adapters/module0/kelto_hostif.cpp
  adapters/module0/kelto_hubflash.cpp
  adapters/module0/kelto_ipsec.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module0_1)
set_source_files_properties(
  adapters/module0/kelto_eeprom.cpp
  adapters/module0/kelto_g129_update.cpp
  adapters/module0/kelto_g129_verify.cpp
  adapters/module0/kelto_lanseal.cpp
  adapters/module0/kelto_led.cpp
  adapters/module0/kelto_linkmode.cpp
  adapters/module0/kelto_loopback.cpp
  adapters/module0/kelto_mactypes.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module0_2)
set_source_files_properties(
  adapters/module0/kelto_i.cpp
  adapters/module0/kelto_image.cpp
  adapters/module0/kelto_mngcsum.cpp
  adapters/module0/kelto_otp.cpp
  adapters/module0/kelto_pbfifo.cpp
  adapters/module0/kelto_phyloop.cpp
  adapters/module0/kelto_phypages.cpp
  adapters/module0/kelto_ristan.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module0_3)
set_source_files_properties(
  adapters/module0/kelto_link.cpp
  adapters/module0/kelto_nvmid.cpp
  adapters/module0/kelto_stats.cpp
  adapters/module0/kelto_tsync.cpp
  adapters/module0/kelto_txrx_filters.cpp
  adapters/module0/kelto_txrx_offload.cpp
  adapters/module0/kelto_txrx_rx.cpp
  adapters/module0/kelto_txrx_steer.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module0_4)
set_source_files_properties(
  adapters/module0/kelto_txrx_rings.cpp
  adapters/module0/kelto_txrx_tx.cpp
  adapters/module0/kelto_txrx_unit.cpp
  adapters/module0/kelto_virt_sriov.cpp
  adapters/module0/kelto_wake.cpp
  adapters/module0/module0.cpp
  adapters/module0/module0_branding.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module0_5)
set_source_files_properties(
  adapters/module0/shared/vesk_api.cpp
  adapters/module0/shared/vesk_api_link.cpp
  adapters/module0/shared/vesk_api_mng.cpp
  adapters/module0/shared/vesk_api_phy.cpp
  adapters/module0/shared/vesk_g101.cpp
  adapters/module0/shared/vesk_g102.cpp
  adapters/module0/shared/vesk_g104.cpp
  adapters/module0/shared/vesk_g107.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module0_shared_1)
set_source_files_properties(
  adapters/module0/shared/vesk_g102_mdio.cpp
  adapters/module0/shared/vesk_g107_qep.cpp
  adapters/module0/shared/vesk_g109_nvm.cpp
  adapters/module0/shared/vesk_g114_phy.cpp
  adapters/module0/shared/vesk_g124.cpp
  adapters/module0/shared/vesk_g124_i2c.cpp
  adapters/module0/shared/vesk_hub_flash.cpp
  adapters/module0/shared/vesk_hub_lpm.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module0_shared_2)
set_source_files_properties(
  adapters/module0/shared/vesk_g109.cpp
  adapters/module0/shared/vesk_g124_nvm.cpp
  adapters/module0/shared/vesk_g124_reset.cpp
  adapters/module0/shared/vesk_g129_nvm.cpp
  adapters/module0/shared/vesk_hub.cpp
  adapters/module0/shared/vesk_hub_link.cpp
  adapters/module0/shared/vesk_hub_nvm.cpp
  adapters/module0/shared/vesk_hub_rar.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module0_shared_3)
set_source_files_properties(
  adapters/module0/shared/vesk_g114.cpp
  adapters/module0/shared/vesk_g124_link.cpp
  adapters/module0/shared/vesk_g124_sync.cpp
  adapters/module0/shared/vesk_hub_phy.cpp
  adapters/module0/shared/vesk_hub_reset.cpp
  adapters/module0/shared/vesk_hw.cpp
  adapters/module0/shared/vesk_link.cpp
  adapters/module0/shared/vesk_mac.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module0_shared_4)
set_source_files_properties(
  adapters/module0/shared/vesk_g129_init.cpp
  adapters/module0/shared/vesk_hub_led.cpp
  adapters/module0/shared/vesk_hub_power.cpp
  adapters/module0/shared/vesk_mbx.cpp
  adapters/module0/shared/vesk_mng.cpp
  adapters/module0/shared/vesk_osdep.cpp
  adapters/module0/shared/vesk_osdep_io.cpp
  adapters/module0/shared/vesk_vf.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module0_shared_5)
set_source_files_properties(
  adapters/module1/diag/mirdo_d.cpp
  adapters/module1/diag/mirdo_d_ipsec.cpp
  TARGET_DIRECTORY tevo PROPERTIES UNITY_GROUP adapters_module1_diag_1)
set_source_files_properties(
  adapters/module1/mirdo_eeprom.cpp
  adapters/module1/mirdo_flash.cpp
  adapters/module1/mirdo_i.cpp
  adapters/module1/mirdo_link.cpp
  adapters/module1/mirdo_mactypes.cpp
  adapters/module1/mirdo_rx.cpp
  adapters/module1/module1.cpp
  adapters/module1/module1_branding.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module1_1)
set_source_files_properties(
  adapters/module2/module2.cpp
  adapters/module2/module2_branding.cpp
  adapters/module2/sorva_eeprom.cpp
  adapters/module2/sorva_mactypes.cpp
  adapters/module2/sorva_stats.cpp
  adapters/module2/sorva_txrx.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module2_1)
set_source_files_properties(
  adapters/module2/shared/plenk_ee.cpp
  adapters/module2/shared/plenk_hw.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module2_shared_1)
set_source_files_properties(
  adapters/module3/diag/tundro_d.cpp
  adapters/module3/diag/tundro_d_cable.cpp
  adapters/module3/diag/tundro_d_fcoe.cpp
  adapters/module3/diag/tundro_d_filter.cpp
  adapters/module3/diag/tundro_d_hw.cpp
  adapters/module3/diag/tundro_d_int.cpp
  adapters/module3/diag/tundro_d_iov.cpp
  adapters/module3/diag/tundro_d_nvm.cpp
  TARGET_DIRECTORY tevo PROPERTIES UNITY_GROUP adapters_module3_diag_1)
set_source_files_properties(
  adapters/module3/diag/tundro_d_reg.cpp
  adapters/module3/diag/tundro_d_rx.cpp
  TARGET_DIRECTORY tevo PROPERTIES UNITY_GROUP adapters_module3_diag_2)
set_source_files_properties(
  adapters/module3/module3.cpp
  adapters/module3/module3_branding.cpp
  adapters/module3/tundro_bypass.cpp
  adapters/module3/tundro_control.cpp
  adapters/module3/tundro_eeprom.cpp
  adapters/module3/tundro_eeprom_detect.cpp
  adapters/module3/tundro_filters.cpp
  adapters/module3/tundro_flash_hostif.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module3_1)
set_source_files_properties(
  adapters/module3/shared/tundro_api.cpp
  adapters/module3/shared/tundro_blocks.cpp
  adapters/module3/shared/tundro_bypass_sdp.cpp
  adapters/module3/shared/tundro_common.cpp
  adapters/module3/shared/tundro_fc.cpp
  adapters/module3/shared/tundro_hic.cpp
  adapters/module3/shared/tundro_i2c.cpp
  adapters/module3/shared/tundro_rx_filter.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module3_shared_1)
set_source_files_properties(
  adapters/module3/shared/tundro_mbx.cpp
  adapters/module3/shared/tundro_multispeed.cpp
  adapters/module3/shared/tundro_phy.cpp
  adapters/module3/shared/tundro_sfp.cpp
  adapters/module3/shared/tundro_stsr.cpp
  adapters/module3/shared/tundro_t101.cpp
  adapters/module3/shared/tundro_t105.cpp
  adapters/module3/shared/tundro_t106_link.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module3_shared_2)
set_source_files_properties(
  adapters/module3/shared/tundro_t102.cpp
  adapters/module3/shared/tundro_t102_link.cpp
  adapters/module3/shared/tundro_t105_mac.cpp
  adapters/module3/shared/tundro_t106_phy.cpp
  adapters/module3/shared/tundro_thermal.cpp
  adapters/module3/shared/tundro_vf.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module3_shared_3)
set_source_files_properties(
  adapters/module3/tundro_eeprom_image.cpp
  adapters/module3/tundro_flash.cpp
  adapters/module3/tundro_linkmode.cpp
  adapters/module3/tundro_mactypes.cpp
  adapters/module3/tundro_nvm_config.cpp
  adapters/module3/tundro_phyops.cpp
  adapters/module3/tundro_queues.cpp
  adapters/module3/tundro_rss.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module3_2)
set_source_files_properties(
  adapters/module3/tundro_i.cpp
  adapters/module3/tundro_link.cpp
  adapters/module3/tundro_nvm_modules.cpp
  adapters/module3/tundro_resources.cpp
  adapters/module3/tundro_rx.cpp
  adapters/module3/tundro_t104_flash.cpp
  adapters/module3/tundro_virt.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module3_3)
set_source_files_properties(
  adapters/module3/tundro_loopback.cpp
  adapters/module3/tundro_nvm_addr.cpp
  adapters/module3/tundro_rev0.cpp
  adapters/module3/tundro_rx_filtering.cpp
  adapters/module3/tundro_secoffload.cpp
  adapters/module3/tundro_t105_flash.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module3_4)
set_source_files_properties(
  adapters/module3/tundro_offload.cpp
  adapters/module3/tundro_timesync.cpp
  adapters/module3/tundro_tx.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module3_5)
set_source_files_properties(
  adapters/module4/bexel_eeprom.cpp
  adapters/module4/bexel_flash.cpp
  adapters/module4/bexel_i.cpp
  adapters/module4/bexel_link.cpp
  adapters/module4/bexel_mactypes.cpp
  adapters/module4/module4.cpp
  adapters/module4/module4_branding.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module4_1)
set_source_files_properties(
  adapters/module5/diag/quillo_d.cpp
  adapters/module5/diag/quillo_d_filter.cpp
  TARGET_DIRECTORY tevo PROPERTIES UNITY_GROUP adapters_module5_diag_1)
set_source_files_properties(
  adapters/module5/diag/quillo_d_loop.cpp
  adapters/module5/diag/quillo_d_phy.cpp
  TARGET_DIRECTORY tevo PROPERTIES UNITY_GROUP adapters_module5_diag_2)
set_source_files_properties(
  adapters/module5/module5.cpp
  adapters/module5/module5_branding.cpp
  adapters/module5/quillo_access.cpp
  adapters/module5/quillo_bcm_phy.cpp
  adapters/module5/quillo_blank_flash.cpp
  adapters/module5/quillo_feature_cfg.cpp
  adapters/module5/quillo_flash.cpp
  adapters/module5/quillo_flash_module.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module5_1)
set_source_files_properties(
  adapters/module5/quillo_alt_ram.cpp
  adapters/module5/quillo_ext_phy.cpp
  adapters/module5/quillo_flash_prog.cpp
  adapters/module5/quillo_flash_validate.cpp
  adapters/module5/quillo_i.cpp
  adapters/module5/quillo_i2c_bitbang.cpp
  adapters/module5/quillo_i_open.cpp
  adapters/module5/quillo_led.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module5_2)
set_source_files_properties(
  adapters/module5/quillo_eeprom.cpp
  adapters/module5/quillo_flash_layout.cpp
  adapters/module5/quillo_fw.cpp
  adapters/module5/quillo_image_update.cpp
  adapters/module5/quillo_link_mode.cpp
  adapters/module5/quillo_mac.cpp
  adapters/module5/quillo_mactypes.cpp
  adapters/module5/quillo_nvm_own.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module5_3)
set_source_files_properties(
  adapters/module5/quillo_i2c.cpp
  adapters/module5/quillo_i_fill.cpp
  adapters/module5/quillo_link_state.cpp
  adapters/module5/quillo_loopback.cpp
  adapters/module5/quillo_loopback_mech.cpp
  adapters/module5/quillo_osdep.cpp
  adapters/module5/quillo_phy_access.cpp
  adapters/module5/quillo_phy_nvm.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module5_4)
set_source_files_properties(
  adapters/module5/quillo_i_start.cpp
  adapters/module5/quillo_link_cfg.cpp
  adapters/module5/quillo_mac_addr.cpp
  adapters/module5/quillo_nvm_verify.cpp
  adapters/module5/quillo_pelm_flash.cpp
  adapters/module5/quillo_txrx.cpp
  adapters/module5/quillo_vf.cpp
  adapters/module5/quillo_wol.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module5_5)
set_source_files_properties(
  adapters/module5/quillo_offload.cpp
  adapters/module5/quillo_preserve.cpp
  adapters/module5/quillo_rss.cpp
  adapters/module5/quillo_traffic.cpp
  adapters/module5/quillo_transition.cpp
  adapters/module5/quillo_yonn_ctl.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module5_6)
set_source_files_properties(
  adapters/module5/quillo_sr_image.cpp
  adapters/module5/quillo_vlan_stats.cpp
  adapters/module5/quillo_yonn_eeprom.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module5_7)
set_source_files_properties(
  adapters/module5/shared/quillo_adminq.cpp
  adapters/module5/shared/quillo_alt.cpp
  adapters/module5/shared/quillo_aq_cmd.cpp
  adapters/module5/shared/quillo_aq_lldp.cpp
  adapters/module5/shared/quillo_aq_misc.cpp
  adapters/module5/shared/quillo_aq_nvm.cpp
  adapters/module5/shared/quillo_caps.cpp
  adapters/module5/shared/quillo_common.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module5_shared_1)
set_source_files_properties(
  adapters/module5/shared/quillo_aq_phy.cpp
  adapters/module5/shared/quillo_hmc_segment.cpp
  adapters/module5/shared/quillo_lan_ctx.cpp
  adapters/module5/shared/quillo_lan_hmc.cpp
  adapters/module5/shared/quillo_link.cpp
  adapters/module5/shared/quillo_nvm.cpp
  adapters/module5/shared/quillo_ovex.cpp
  adapters/module5/shared/quillo_phy.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module5_shared_2)
set_source_files_properties(
  adapters/module5/shared/quillo_aq_switch.cpp
  adapters/module5/shared/quillo_protected.cpp
  adapters/module5/shared/quillo_ptype_table.cpp
  adapters/module5/shared/quillo_rx_ctl.cpp
  adapters/module5/shared/quillo_selftest.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module5_shared_3)
set_source_files_properties(
  adapters/module5/shared/rovix/quillo_iwarp.cpp
  adapters/module5/shared/rovix/rovix_cqp.cpp
  adapters/module5/shared/rovix/rovix_cqp_cmds.cpp
  adapters/module5/shared/rovix/rovix_cqp_queue.cpp
  adapters/module5/shared/rovix/rovix_ctrl.cpp
  adapters/module5/shared/rovix/rovix_device.cpp
  adapters/module5/shared/rovix/rovix_fpm.cpp
  adapters/module5/shared/rovix/rovix_hmc.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module5_shared_rovix_1)
set_source_files_properties(
  adapters/module5/shared/rovix/quillo_pe_glue.cpp
  adapters/module5/shared/rovix/rovix_hmc_ops.cpp
  adapters/module5/shared/rovix/rovix_osdep.cpp
  adapters/module5/shared/rovix/rovix_pble.cpp
  adapters/module5/shared/rovix/rovix_qp_cmds.cpp
  adapters/module5/shared/rovix/rovix_stats.cpp
  adapters/module5/shared/rovix/rovix_vchnl.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module5_shared_rovix_2)
set_source_files_properties(
  adapters/module6/diag/zandor_d.cpp
  adapters/module6/diag/zandor_d_loop.cpp
  TARGET_DIRECTORY tevo PROPERTIES UNITY_GROUP adapters_module6_diag_1)
set_source_files_properties(
  adapters/module6/module6.cpp
  adapters/module6/module6_branding.cpp
  adapters/module6/zandor_flash.cpp
  adapters/module6/zandor_i.cpp
  adapters/module6/zandor_link.cpp
  adapters/module6/zandor_mactypes.cpp
  adapters/module6/zandor_nvm.cpp
  adapters/module6/zandor_queue.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module6_1)
set_source_files_properties(
  adapters/module6/shared/zandor_api.cpp
  adapters/module6/shared/zandor_common.cpp
  adapters/module6/shared/zandor_mbx.cpp
  adapters/module6/shared/zandor_osdep.cpp
  adapters/module6/shared/zandor_pf.cpp
  adapters/module6/shared/zandor_tlv.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module6_shared_1)
set_source_files_properties(
  adapters/module6/zandor_flash_prog.cpp
  adapters/module6/zandor_txrx.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module6_2)
set_source_files_properties(
  adapters/module7/diag/lorvo_d.cpp
  adapters/module7/diag/lorvo_d_lb.cpp
  TARGET_DIRECTORY tevo PROPERTIES UNITY_GROUP adapters_module7_diag_1)
set_source_files_properties(
  adapters/module7/lorvo_eeprom.cpp
  adapters/module7/lorvo_filter.cpp
  adapters/module7/lorvo_i_start.cpp
  adapters/module7/lorvo_link.cpp
  adapters/module7/lorvo_mactypes.cpp
  adapters/module7/lorvo_nvm_wait.cpp
  adapters/module7/lorvo_pkg.cpp
  adapters/module7/lorvo_status.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module7_1)
set_source_files_properties(
  adapters/module7/lorvo_flash.cpp
  adapters/module7/lorvo_i.cpp
  adapters/module7/lorvo_rings.cpp
  adapters/module7/lorvo_toolsq.cpp
  adapters/module7/module7_branding.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module7_2)
set_source_files_properties(
  adapters/module7/lorvo_i_ctlq.cpp
  adapters/module7/lorvo_pf_vsi.cpp
  adapters/module7/lorvo_spi.cpp
  adapters/module7/module7.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module7_3)
set_source_files_properties(
  adapters/module7/lorvo_traffic.cpp
  adapters/module7/lorvo_update.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module7_4)
set_source_files_properties(
  adapters/module7/shared/lorvo_adv_rules.cpp
  adapters/module7/shared/lorvo_bringup.cpp
  adapters/module7/shared/lorvo_caps.cpp
  adapters/module7/shared/lorvo_common.cpp
  adapters/module7/shared/lorvo_controlq.cpp
  adapters/module7/shared/lorvo_flex_pipe.cpp
  adapters/module7/shared/lorvo_lan_txq.cpp
  adapters/module7/shared/lorvo_nvm.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module7_shared_1)
set_source_files_properties(
  adapters/module7/shared/lorvo_dcb.cpp
  adapters/module7/shared/lorvo_flow.cpp
  adapters/module7/shared/lorvo_nvm_cfg.cpp
  adapters/module7/shared/lorvo_osdep.cpp
  adapters/module7/shared/lorvo_pipe_tables.cpp
  adapters/module7/shared/lorvo_rss.cpp
  adapters/module7/shared/lorvo_sched.cpp
  adapters/module7/shared/lorvo_sched_bw.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module7_shared_2)
set_source_files_properties(
  adapters/module7/shared/lorvo_sched_vsi.cpp
  adapters/module7/shared/lorvo_switch.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module7_shared_3)
set_source_files_properties(
  adapters/module8/lorvex_eeprom.cpp
  adapters/module8/lorvex_mactypes.cpp
  adapters/module8/module8.cpp
  adapters/module8/module8_branding.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module8_1)
set_source_files_properties(
  adapters/module8/shared/lorvex_common.cpp
  adapters/module8/shared/lorvex_controlq.cpp
  adapters/module8/shared/lorvex_nvm.cpp
  adapters/module8/shared/lorvex_osdep.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module8_shared_1)
set_source_files_properties(
  adapters/module9/drisk_i.cpp
  adapters/module9/drisk_mactypes.cpp
  adapters/module9/module9.cpp
  adapters/module9/module9_branding.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module9_1)
set_source_files_properties(
  adapters/module9/shared/drisk_common.cpp
  adapters/module9/shared/drisk_osdep.cpp
  TARGET_DIRECTORY hwa_adapters PROPERTIES UNITY_GROUP adapters_module9_shared_1)
set_source_files_properties(
  host/backend-sim/clock.cpp
  host/backend-sim/device.cpp
  host/backend-sim/devkeys.cpp
  host/backend-sim/firmware.cpp
  host/backend-sim/resources.cpp
  host/backend-sim/setupdi.cpp
  host/backend-sim/thread.cpp
  TARGET_DIRECTORY hwahost_sim PROPERTIES UNITY_GROUP host_backend-sim_1)
set_source_files_properties(
  host/backend-sim/fs.cpp
  host/backend-sim/scm.cpp
  host/backend-sim/security.cpp
  host/backend-sim/turns.cpp
  TARGET_DIRECTORY hwahost_sim PROPERTIES UNITY_GROUP host_backend-sim_2)
set_source_files_properties(
  host/backend-sim/kdriver/driver.cpp
  host/backend-sim/kdriver/vaspace.cpp
  TARGET_DIRECTORY hwahost_sim PROPERTIES UNITY_GROUP host_backend-sim_kdriver_1)
set_source_files_properties(
  host/backend-sim/os.cpp
  host/backend-sim/registry.cpp
  host/backend-sim/wmi.cpp
  TARGET_DIRECTORY hwahost_sim PROPERTIES UNITY_GROUP host_backend-sim_3)
set_source_files_properties(
  host/common/closehandle.cpp
  host/common/hoststate.cpp
  host/common/lasterror.cpp
  host/common/simcontrol.cpp
  host/common/utf.cpp
  TARGET_DIRECTORY hwahost_sim PROPERTIES UNITY_GROUP host_common_1)
set_source_files_properties(
  sim/machine/clock.cpp
  sim/machine/config_space.cpp
  sim/machine/dma.cpp
  sim/machine/files.cpp
  sim/machine/filled_memory.cpp
  sim/machine/firmware.cpp
  sim/machine/model.cpp
  sim/machine/msix_table.cpp
  TARGET_DIRECTORY hwasim_machine PROPERTIES UNITY_GROUP sim_machine_1)
set_source_files_properties(
  sim/machine/loader.cpp
  sim/machine/store.cpp
  sim/machine/values.cpp
  sim/machine/wire.cpp
  TARGET_DIRECTORY hwasim_machine PROPERTIES UNITY_GROUP sim_machine_2)
set_source_files_properties(
  sim/machine/machine.cpp
  sim/machine/regfile.cpp
  TARGET_DIRECTORY hwasim_machine PROPERTIES UNITY_GROUP sim_machine_3)
set_source_files_properties(
  src/device_api.cpp
  src/device_i.cpp
  src/devicegen_eeprom.cpp
  src/devicegen_virt.cpp
  src/strings.cpp
  src/strings_branding.cpp
  src/strings_ext.cpp
  TARGET_DIRECTORY hwa_device PROPERTIES UNITY_GROUP src_1)
set_source_files_properties(
  src/hwabios.cpp
  src/hwadebug.cpp
  src/hwastatus.cpp
  src/hwbus_i.cpp
  src/pci_i.cpp
  TARGET_DIRECTORY hwa_platform PROPERTIES UNITY_GROUP src_2)
set_source_files_properties(
  src/ieee.cpp
  src/ieee_platform.cpp
  src/ieee_quillo.cpp
  src/tevoapi.cpp
  src/tevoapi_dispatch.cpp
  src/tevoapi_util.cpp
  src/tevodiag.cpp
  src/tevodiag_basic.cpp
  TARGET_DIRECTORY tevo PROPERTIES UNITY_GROUP src_3)
set_source_files_properties(
  src/ieee_copper.cpp
  src/tevoapi_network.cpp
  src/tevodiag_bcn.cpp
  src/tevodiag_cable.cpp
  src/tevodiag_checksum.cpp
  src/tevodiag_familyloop.cpp
  src/tevodiag_feature.cpp
  src/tevodiag_frame.cpp
  TARGET_DIRECTORY tevo PROPERTIES UNITY_GROUP src_4)
set_source_files_properties(
  src/ieee_tundro.cpp
  src/tevoapi_tests.cpp
  src/tevodiag_iov.cpp
  src/tevodiag_ipsec.cpp
  src/tevodiag_later.cpp
  src/tevodiag_lockstep.cpp
  src/tevodiag_loops.cpp
  src/tevodiag_msi.cpp
  TARGET_DIRECTORY tevo PROPERTIES UNITY_GROUP src_5)
set_source_files_properties(
  src/tevodiag_multi.cpp
  src/tevodiag_pattern.cpp
  src/tevodiag_prim.cpp
  src/tevodiag_responder.cpp
  src/tevodiag_ring.cpp
  src/tevodiag_rsc.cpp
  src/tevodiag_rss.cpp
  src/tevodiag_script.cpp
  TARGET_DIRECTORY tevo PROPERTIES UNITY_GROUP src_6)
set_source_files_properties(
  src/tevodiag_throughput.cpp
  src/tevodiag_tsync.cpp
  src/tevodiag_tunnel.cpp
  src/tevodiag_vlan.cpp
  src/tevodiag_vlanfilter.cpp
  src/tevodiag_vqpool.cpp
  src/tevodiag_wake.cpp
  src/tevoengine.cpp
  TARGET_DIRECTORY tevo PROPERTIES UNITY_GROUP src_7)
set_source_files_properties(
  src/winnt_wdm/library/winhwalibrary.cpp
  src/winnt_wdm/library/winhwbus_i.cpp
  src/winnt_wdm/library/winthread_i.cpp
  TARGET_DIRECTORY hwa_platform PROPERTIES UNITY_GROUP src_winnt_wdm_library_1)
set_source_files_properties(
  tool/driverfile.cpp
  tool/options.cpp
  tool/output.cpp
  tool/tables.cpp
  tool/update.cpp
  TARGET_DIRECTORY kestrup_tool PROPERTIES UNITY_GROUP tool_1)
