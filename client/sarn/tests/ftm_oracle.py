#!/usr/bin/python3
"""An independent decoding of the factory-test requests: each request's
layout written down as a struct format from the published tables, packed
with the arguments a test used.

  ftm_oracle.py requests   lines "NAME TYPE MODE ARG..." on stdin; prints the
                           request each gives, in hex, one a line
  ftm_oracle.py wav       a WAV image in hex on stdin; prints its channels,
                           rate, sample width, frames and whether the samples
                           are the simulated phone's waveform
  ftm_oracle.py hci       "enable", "cw CH", "addr B0..B5", "version" lines;
                           prints the HCI command packets each sends, in hex
  ftm_oracle.py sha1      lines of hex on stdin; prints the SHA-1 of each
  ftm_oracle.py autocal    "DAC AMAM AMPM" lines on stdin; prints the FTM log
                           10 record data in hex
  ftm_oracle.py sweep      the 2156-byte sweep record in hex on stdin; prints
                           it as the sweep's result leaves it

Array arguments are not passed: a request that takes one uses ARG0 as the
first item and counts up by one (16 bits), as the test fills it.
"""
import struct
import sys

FTM, PLAIN = 'ftm', 'plain'

# name: (header, send, format of the fields after the header, args -> values)
# header: ('ftm',) the plain header; ('pmic', command, sub); ('log',)
ROWS = {
    # RF
    'FTM_SET_PDM': (('ftm',), FTM, '<HHH', lambda a: (0, a[0], a[1])),
    'FTM_SET_TX_ON': (('ftm',), FTM, '<H', lambda a: (2,)),
    'FTM_SET_TX_OFF': (('ftm',), FTM, '<H', lambda a: (3,)),
    'FTM_SET_LNA_RANGE': (('ftm',), FTM, '<HH', lambda a: (58, a[0])),
    'FTM_SET_CHAN': (('ftm',), FTM, '<HH', lambda a: (8, a[0])),
    'FTM_GET_CTON': (('ftm',), FTM, '<HI', lambda a: (122, a[0])),
    'FTM_GET_ADC_VAL': (('ftm',), FTM, '<HHH', lambda a: (59, a[0], a[1])),
    'FTM_GET_RX_AGC': (('ftm',), FTM, '<HH', lambda a: (53, 0)),
    'FTM_GET_SYNTH_STATE': (('ftm',), FTM, '<HB', lambda a: (16, a[0])),
    'FTM_SET_LNA_OFFSET': (('ftm',), FTM, '<HHH', lambda a: (81, a[0], a[1])),
    'FTM_SET_PA_RANGE': (('ftm',), FTM, '<HH', lambda a: (54, a[0])),
    'FTM_SET_DVGA_OFFSET': (('ftm',), FTM, '<HH', lambda a: (111, a[0])),
    'FTM_TX_SWEEP_CAL': (('ftm',), FTM, '<HB', lambda a: (116, a[0])),
    'FTM_GET_DVGA_OFFSET': (('ftm',), FTM, '<Hh', lambda a: (117, a[0])),
    'FTM_GET_LNA_OFFSET': (('ftm',), FTM, '<HHh', lambda a: (118, a[0], a[1])),
    'FTM_GET_HDET_FROM_TX_SWEEP_CAL': (('ftm',), FTM, '<HHH', lambda a: (119, a[0], a[1])),
    'FTM_GET_ALL_HDET_FROM_TX_SWEEP_CAL': (('ftm',), FTM, '<H32B', lambda a: (127,) + tuple((a[0] + i) & 0xFF for i in range(32))),
    'FTM_SET_RF_POWER_MODE': (('ftm',), FTM, '<HB', lambda a: (128, a[0])),
    'FTM_SET_HDET_TRACKING': (('ftm',), FTM, '<HHH', lambda a: (124, a[0], a[1])),
    'FTM_CONFIGURE_TX_SWEEP_CAL': (('ftm',), FTM, '<HHH', lambda a: (125, a[0], a[1])),
    'FTM_SET_FREQ_SENSE_GAIN': (('ftm',), FTM, '<HB', lambda a: (115, a[0])),
    'FTM_GET_FM_IQ': (('ftm',), FTM, '<HI', lambda a: (120, a[0])),
    'FTM_SET_SECONDARY_CHAIN': (('ftm', 3), FTM, '<HH', lambda a: (121, a[0])),
    'FTM_SECOND_CHAIN_TEST_CALL': (('ftm', 3), FTM, '<HB', lambda a: (123, a[0])),
    'FTM_SET_PA_PROFILE': (('ftm',), PLAIN, '<HH64H64HBB',
                           lambda a: (212, 0) + tuple((a[0] + i) & 0xFFFF for i in range(64))
                           + tuple((a[0] + 64 + i) & 0xFFFF for i in range(64)) + (a[1], a[2])),
    'FTM_SET_TRANSMIT_CONT': (('ftm',), PLAIN, '<HHBhBIB', lambda a: (216, 0, a[0], a[1], a[2], a[3], 1 if a[4] == 1 else 0)),
    'FTM_SET_TRANSMIT_BURST': (('ftm',), PLAIN, '<HHBhBIB', lambda a: (217, 0, a[0], a[1], a[2], a[3], 1 if a[4] == 1 else 0)),
    'FTM_SET_RX_BURST': (('ftm',), PLAIN, '<HHBh', lambda a: (225, 0, a[0], a[1])),
    'FTM_SET_RX_CONTINUOUS': (('ftm',), PLAIN, '<HHBh', lambda a: (234, 0, a[0], a[1])),
    'FTM_SET_TX_POWER_LEVEL': (('ftm',), PLAIN, '<HHH', lambda a: (227, 0, a[0])),
    'FTM_GET_RSSI': (('ftm',), PLAIN, '<HHI', lambda a: (230, 0, 0)),
    'FTM_SET_PA_DAC_INPUT': (('ftm',), PLAIN, '<HHH', lambda a: (233, 0, a[0])),
    'FTM_SET_TX_CAL_SWEEP': (('ftm',), PLAIN, '<HHHHH', lambda a: (235, 0, a[0], a[1], a[2])),
    'FTM_SET_TX_FRAME_MATRIX': (('ftm',), PLAIN, '<HHBBHB', lambda a: (240, 0, a[0], a[1], a[2], a[3])),
    'FTM_TEST_GET_DVGA_LNA': (('ftm',), PLAIN, '<BHHHHHHH', lambda a: (1 if a[0] == 1 else 0,) + tuple(a[1:8])),
    'FTM_SET_PATH_DELAY': (('ftm',), FTM, '<HHi', lambda a: (237, 0, a[0])),
    'FTM_ENABLE_POLAR_REF_CAL': (('ftm',), FTM, '<HHH', lambda a: (242, 0, a[0])),
    'FTM_SET_TWOTONE_FREQ_OFFSET': (('ftm',), FTM, '<HHH', lambda a: (242, 0, a[0])),
    'FTM_DO_CALPATH_RSB': (('ftm',), FTM, '<HHBBHH', lambda a: (243, 0, a[0], a[1], a[2], a[3])),
    'FTM_SET_OPLL_BW': (('ftm',), FTM, '<HHB', lambda a: (245, 0, a[0])),
    'FTM_BASEBAND_BW_CAL': (('ftm',), FTM, '<HHB', lambda a: (250, 0, a[0])),
    'FTM_GSM_POLAR_TX_SWEEP_CAL': (('ftm',), FTM, None, None),
    'FTM_DO_GSM_AUTOCAL': (('ftm',), FTM, '<HHhHiiBHHHH', lambda a: (236, 0) + tuple(a[0:9])),
    # FTM log
    'FTM_LOG_ENABLE': (('log',), PLAIN, '<HHHHII', lambda a: (0, 0, 0, a[0], a[1], a[2])),
    'FTM_LOG_DISABLE': (('log',), PLAIN, '<HHHH', lambda a: (1, 0, 0, a[0])),
    # PMIC (8-bit fields unless the table marks them)
    'FTM_PMIC_RTC_SET_GET_TIME': (('pmic', 0, 0), PLAIN, '<BBBBHBBB', lambda a: tuple(a[0:8])),
    'FTM_PMIC_RTC_SET_GET_ALARM_TIME': (('pmic', 0, 1), PLAIN, '<BBBBBHBBB', lambda a: tuple(a[0:9])),
    'FTM_PMIC_RTC_STOP': (('pmic', 0, 2), PLAIN, '<', lambda a: ()),
    'FTM_PMIC_RTC_GET_ALARM_STATUS': (('pmic', 0, 3), PLAIN, '<B', lambda a: (a[0],)),
    'FTM_PMIC_RTC_DISABLE_ALARM': (('pmic', 0, 4), PLAIN, '<B', lambda a: (a[0],)),
    'FTM_PMIC_RTC_SET_GET_TIME_ADJUST': (('pmic', 0, 5), PLAIN, '<BB', lambda a: (a[0], a[1])),
    'FTM_PMIC_CHG_SET_SWITCH_STATE': (('pmic', 1, 0), PLAIN, '<BB', lambda a: (a[0], a[1])),
    'FTM_PMIC_CONFIG_WALL_PULSE_CHGR': (('pmic', 1, 1), PLAIN, '<BBBBB', lambda a: (0, a[0], a[1], a[2], a[3])),
    'FTM_PMIC_CONFIG_WALL_PULSE_CHGR_VBAT_DET': (('pmic', 1, 1), PLAIN, '<BB', lambda a: (1, a[0])),
    'FTM_PMIC_CONFIG_WALL_CHGR_TRANSISTOR_LIMITS': (('pmic', 1, 1), PLAIN, '<BBB', lambda a: (2, a[0], a[1])),
    'FTM_PMIC_CONFIG_TRICKLE_CHARGER': (('pmic', 1, 1), PLAIN, '<BB', lambda a: (3, a[0])),
    'FTM_PMIC_CONFIG_COIN_CELL_CHGR': (('pmic', 1, 1), PLAIN, '<BBB', lambda a: (4, a[0], a[1])),
    'FTM_PMIC_CONFIG_BATT_ALARM': (('pmic', 1, 1), PLAIN, '<BHHB', lambda a: (5, a[0], a[1], a[2])),
    'FTM_PMIC_CONFIG_USB_TRANSISTOR_LIMITS': (('pmic', 1, 1), PLAIN, '<BB', lambda a: (6, a[0])),
    'FTM_PMIC_CONFIG_PWR_CTRL_LIMIT': (('pmic', 1, 1), PLAIN, '<BBB', lambda a: (7, a[0], a[1])),
    'FTM_PMIC_AMUX_CONFIG': (('pmic', 3, 0), PLAIN, '<BB', lambda a: (a[0], a[1])),
    'FTM_PMIC_VREG_CONTROL': (('pmic', 4, 0), PLAIN, '<BI', lambda a: (a[0], a[1])),
    'FTM_PMIC_VREG_SET_LEVEL': (('pmic', 4, 1), PLAIN, '<BH', lambda a: (a[0], a[1])),
    'FTM_PMIC_VREG_CONFIG_SMPS_MODE': (('pmic', 4, 2), PLAIN, '<BB', lambda a: (a[0], a[1])),
    'FTM_PMIC_VREG_CONFIG_LDO_PD_SW': (('pmic', 4, 3), PLAIN, '<BB', lambda a: (a[0], a[1])),
    'FTM_PMIC_VREG_CONFIG_LP_MODE_CONTROL': (('pmic', 4, 4), PLAIN, '<BB', lambda a: (a[0], a[1])),
    'FTM_PMIC_VREG_SMPS_CLK_CONFIG': (('pmic', 4, 5), PLAIN, '<BB', lambda a: (a[0], a[1])),
    'FTM_PMIC_INT_GET_RT_STATUS': (('pmic', 5, 0), PLAIN, '<BB', lambda a: (a[0], a[1])),
    'FTM_PMIC_INT_IRQ_CLR': (('pmic', 5, 1), PLAIN, '<B', lambda a: (a[0],)),
    'FTM_SET_PMIC_DRIVE_LEVEL': (('pmic', 6, 0), PLAIN, '<BB', lambda a: (a[0], a[1])),
    'FTM_PMIC_SPKR_CONFIG': (('pmic', 6, 1), PLAIN, '<BBB', lambda a: (a[0], a[1], a[2])),
    # CDMA MF and IM2
    'FTM_MF_GET_RSSI_CAL_POINT': (('ftm',), FTM, '<HHH', lambda a: (400, a[0], a[1])),
    'FTM_MF_GET_RX_RSSI': (('ftm',), FTM, '<HH', lambda a: (401, 0)),
    'FTM_MF_GET_AGC_STATE': (('ftm',), FTM, '<HHH', lambda a: (402, 0, 0)),
    'FTM_MF_WRITE_CAL_DATA': (('ftm',), FTM, '<HH', lambda a: (403, a[0])),
    'FTM_MF_LNA_SELECT': (('ftm',), FTM, '<HH', lambda a: (406, a[0])),
    'FTM_MF_RF_SWITCH_CONFIG': (('ftm',), FTM, '<HH', lambda a: (407, a[0])),
    'FTM_MF_SYNTH_LOCK': (('ftm',), FTM, '<HB', lambda a: (408, 0)),
    'FTM_MF_SET_GAIN_STATE': (('ftm',), FTM, '<HH', lambda a: (411, a[0])),
    'FTM_MF_TUNE_PLL': (('ftm',), FTM, '<HH', lambda a: (413, a[0])),
    'FTM_MF_GET_IM2': (('ftm',), FTM, '<HhBBB', lambda a: (415, a[0], a[1], a[2], a[3])),
    'FTM_GET_CDMA_IM2': (('ftm',), FTM, '<HBBB', lambda a: (114, a[0], a[1], a[2])),
    'FTM_GET_CDMA_IM2_WITH_SUPPRESSSION': (('ftm',), FTM, '<HBBBH', lambda a: (126, a[0], a[1], a[2], a[3])),
    'FTM_CDMA_CW_WAVEFORM': (('ftm',), FTM, '<HB', lambda a: (50, 1 if a[0] else 0)),
    # AGPS: mode 10, the command, two zero lengths
    'FTM_AGPS_SET_TEST_MODE': (('agps', 0), PLAIN, '<B', lambda a: (1 if a[0] == 1 else 0,)),
    'FTM_AGPS_SELF_TEST': (('agps', 1), PLAIN, '<B', lambda a: (a[0],)),
    'FTM_AGPS_IDLE_MODE': (('agps', 2), PLAIN, '<', lambda a: ()),
    'FTM_AGPS_STANDALONE_TEST_MODE': (('agps', 3), PLAIN, '<', lambda a: ()),
    'FTM_AGPS_SV_TRACKING': (('agps', 4), PLAIN, '<B', lambda a: (a[0],)),
    'FTM_AGPS_IQ_CAPTURE': (('agps', 5), PLAIN, '<IIHBH', lambda a: tuple(a[0:5])),
    'FTM_AGPS_GET_IQ_DATA': (('agps', 6), PLAIN, '<', lambda a: ()),
    # Audio: mode 14, the command and the two fixed header lengths
    'FTM_AUDIO_SET_PATH': (('audio', 0, 2, 12), PLAIN, '<H', lambda a: (a[0],)),
    'FTM_AUDIO_SET_VOLUME': (('audio', 1, 1, 12), PLAIN, '<B', lambda a: (a[0],)),
    'FTM_AUDIO_DSP_LOOPBACK': (('audio', 2, 1, 12), PLAIN, '<B', lambda a: (1 if a[0] == 1 else 0,)),
    'FTM_AUDIO_PCM_LOOPBACK': (('audio', 3, 1, 12), PLAIN, '<B', lambda a: (1 if a[0] == 1 else 0,)),
    'FTM_AUDIO_TONES_PLAY': (('audio', 4, 4, 12), PLAIN, '<HHH', lambda a: tuple(a[0:3])),
    'FTM_AUDIO_TONES_STOP': (('audio', 5, 0, 12), PLAIN, '<', lambda a: ()),
    'FTM_AUDIO_NS_CONTROL': (('audio', 6, 1, 12), PLAIN, '<B', lambda a: (a[0],)),
    'FTM_AUDIO_PCM_CAPTURE': (('audio', 7, 2, 12), PLAIN, '<H', lambda a: (a[0],)),
    'FTM_AUDIO_GET_PCM_CAPTURE_DATA': (('audio', 8, None, None), PLAIN, '<IH', lambda a: (a[0], a[1])),
    'FTM_AUDIO_PCM_CAPTURE_STOP': (('audio', 9, 0, 12), PLAIN, '<', lambda a: ()),
    'FTM_AUDIO_SET_CODECTXGAIN_ADJUST': (('audio', 10, 2, 12), PLAIN, '<h', lambda a: (a[0],)),
    # Camera: mode 15, the command and the two fixed header lengths
    'FTM_CAMERA_START': (('camera', 0, 10, 12), PLAIN, '<', lambda a: ()),
    'FTM_CAMERA_STOP': (('camera', 1, 10, 12), PLAIN, '<', lambda a: ()),
    'FTM_CAMERA_SET_PARM': (('camera', 2, 16, 12), PLAIN, '<HI', lambda a: (a[0], a[1])),
    'FTM_CAMERA_SET_DIMENSIONS': (('camera', 3, 14, 12), PLAIN, '<HHH', lambda a: tuple(a[0:3])),
    'FTM_CAMERA_START_PREVIEW': (('camera', 4, 0, 12), PLAIN, '<', lambda a: ()),
    'FTM_CAMERA_STOP_PREVIEW': (('camera', 5, 0, 12), PLAIN, '<', lambda a: ()),
    'FTM_CAMERA_TAKE_PICTURE_AND_ENCODE': (('camera', 6, 10, 16), PLAIN, '<IH', lambda a: (a[0], a[1])),
    'FTM_CAMERA_GET_PICTURE': (('camera', 7, None, None), PLAIN, '<IH', lambda a: (a[0], a[1])),
    'FTM_CAMERA_GET_PARM': (('camera', 8, 12, 12), PLAIN, '<H', lambda a: (a[0],)),
    'FTM_CAMERA_GET_INFO': (('camera', 9, 10, 21), PLAIN, '<', lambda a: ()),
    'FTM_CAMERA_SET_SENSOR_ID': (('camera', 10, 11, 12), PLAIN, '<B', lambda a: (a[0],)),
    # Bluetooth: mode 4, command 0, the HCI packet's length, then the packet
    # (the test passes its bytes as the arguments)
    'FTM_BT_HCI_USER_CMD': (('bt',), PLAIN, None, None),
    # Display parameters: subsystem 16, command 0, the display id not sent
    'DIAG_HS_DISPLAY_GET_PARAMS_CMD': (('subsystem', 16, 0), PLAIN, '<', lambda a: ()),
}


def hset(a):
    """The HSET form's request values: the H-RNTI, the test set's HARQ
    processes, partition valid 1, the eight partition sizes."""
    table = {1: (2, [11] * 2), 2: (2, [11] * 2), 3: (3, [11] * 3), 4: (3, [11] * 3), 8: (3, [11] * 3),
             5: (6, [11] * 6), 6: (6, [11] * 6), 7: (2, [8] * 2), 255: (6, [21] * 6)}
    processes, sizes = table.get(a[1], (a[1], []))
    return (a[0], processes, 1) + tuple(sizes + [0] * (8 - len(sizes)))


# The radio test sessions' steps: ('group', command group, command); array
# arguments are passed item by item.
GSM, WCDMA = 13, 16
ROWS.update({
    'FTM_GSM_START_MODE_REQ': (('group', GSM, 0), PLAIN, '<', lambda a: ()),
    'FTM_GSM_SELECT_SPECIFIC_BCCH_REQ': (('group', GSM, 1), PLAIN, '<HB', lambda a: tuple(a[0:2])),
    'FTM_GSM_START_IDLE_MODE_REQ': (('group', GSM, 2), PLAIN, '<', lambda a: ()),
    'FTM_GSM_CONFIG_LOOPBACK_TYPE_REQ': (('group', GSM, 3), PLAIN, '<B', lambda a: tuple(a[0:1])),
    'FTM_GSM_CHANNEL_ASSIGN_REQ': (('group', GSM, 4), PLAIN, '<BB', lambda a: tuple(a[0:2])),
    'FTM_GSM_CHANNEL_RELEASE_REQ': (('group', GSM, 5), PLAIN, '<', lambda a: ()),
    'FTM_GSM_STOP_GSM_MODE_REQ': (('group', GSM, 6), PLAIN, '<', lambda a: ()),
    'FTM_GSM_BER_CHANNEL_ASSIGN_V2_REQ': (('group', GSM, 7), PLAIN, '<HBBBBB', lambda a: tuple(a[0:6])),
    'FTM_EGPRS_BER_START_GPRS_IDLE_MODE_REQ': (('group', GSM, 256), PLAIN, '<', lambda a: ()),
    'FTM_EGPRS_BER_ESTABLISH_SRB_LOOPBACK': (('group', GSM, 257), PLAIN, '<', lambda a: ()),
    'FTM_EGPRS_BER_CONFIGURE_DL_TBF': (('group', GSM, 258), PLAIN, '<BBHBBBBB', lambda a: tuple(a[0:8])),
    'FTM_EGPRS_BER_CONFIGURE_UL_TBF': (('group', GSM, 259), PLAIN, '<7B', lambda a: tuple(a[0:7])),
    'FTM_EGPRS_BER_RELEASE_ALL_TBF': (('group', GSM, 260), PLAIN, '<', lambda a: ()),
    'FTM_EGPRS_BER_RELEASE_UL_TBF': (('group', GSM, 261), PLAIN, '<', lambda a: ()),
    'FTM_WCDMA_START_MODE_REQ': (('group', WCDMA, 0), PLAIN, '<', lambda a: ()),
    'FTM_WCDMA_STOP_MODE_REQ': (('group', WCDMA, 1), PLAIN, '<', lambda a: ()),
    'FTM_WCDMA_START_IDLE_MODE_REQ': (('group', WCDMA, 2), PLAIN, '<', lambda a: ()),
    'FTM_WCDMA_ACQUIRE_REQ': (('group', WCDMA, 3), PLAIN, '<BBHHI', lambda a: tuple(a[0:5])),
    'FTM_WCDMA_RMC_DCH_SETUP_REQ': (('group', WCDMA, 4), PLAIN, '<BBIBBHH', lambda a: tuple(a[0:7])),
    # -60 as a 16-bit value, then 0 4 0 1 3, between value 9 and value 10
    'FTM_WCDMA_RMC_DCH_SETUP_REQ_V2': (('group', WCDMA, 5), PLAIN, '<BBIBBHHBBhBBBBBH',
                                       lambda a: tuple(a[0:9]) + (-60, 0, 4, 0, 1, 3, a[9])),
    'FTM_WCDMA_RMC_DCH_SETUP_REQ_V2B': (('group', WCDMA, 5), PLAIN, '<BBIBBHHBBHBBBBBH', lambda a: tuple(a[0:16])),
    'FTM_HSDPA_BLER_CMD_START_HS': (('group', WCDMA, 256), PLAIN, '<', lambda a: ()),
    'FTM_HSDPA_BLER_CMD_STOP_HS': (('group', WCDMA, 257), PLAIN, '<', lambda a: ()),
    'FTM_HSDPA_BLER_CMD_RECONFIG_HS': (('group', WCDMA, 258), PLAIN, '<B', lambda a: tuple(a[0:1])),
    'FTM_HSDPA_BLER_CMD_CONFIG_HS_PDSCH': (('group', WCDMA, 259), PLAIN, '<H', lambda a: tuple(a[0:1])),
    'FTM_HSDPA_BLER_CMD_CONFIG_HS_SCCH': (('group', WCDMA, 260), PLAIN, '<5B', lambda a: tuple(a[0:5])),
    'FTM_HSDPA_BLER_CMD_CONFIG_HS_DSCH': (('group', WCDMA, 261), PLAIN, '<HBB8B', lambda a: tuple(a[0:11])),
    'FTM_HSDPA_BLER_CMD_CONFIG_HS_DPCCH': (('group', WCDMA, 262), PLAIN, '<7B', lambda a: tuple(a[0:7])),
    'FTM_HSDPA_BLER_Configure_HS_DSCH_HSET': (('group', WCDMA, 261), PLAIN, '<HBB8B', hset),
    # The secondary chain: the plain header with mode id 21, command 120
    'FTM_SET_WCDMA_SECONDARY_CHAIN': (('ftm', 21), PLAIN, '<HHHB', lambda a: (120, 0, 0, a[0])),
})

MODES = {'agps': 10, 'audio': 14, 'camera': 15}


def request(name, ftm_type, mode, args):
    header, send, fmt, values = ROWS[name]
    if header[0] == 'bt':
        body = b''
    elif fmt is None:  # the polar sweep: numDac, then pairs from ARG1 and ARG2
        count = args[0]
        body = struct.pack('<HHH', 300, count * 4, 10)
        for i in range(count):
            body += struct.pack('<HH', (args[1] + i) & 0xFFFF, (args[2] + i) & 0xFFFF)
    else:
        body = struct.pack(fmt, *values(args))
    if header[0] == 'pmic':
        return struct.pack('<BBBBHHHB', ftm_type, 11, 11, 0, header[1], 0, 0, header[2]) + body
    if header[0] == 'subsystem':
        return struct.pack('<BBH', ftm_type, header[1], header[2]) + body
    if header[0] == 'bt':
        return struct.pack('<BBHHHH', ftm_type, 11, 4, 0, len(args), 0) + bytes(args)
    if header[0] == 'group':
        return struct.pack('<BBHHHH', ftm_type, 11, header[1], header[2], 0, 0) + body
    if header[0] == 'agps':
        return struct.pack('<BBHHHH', ftm_type, 11, 10, header[1], 0, 0) + body
    if header[0] in ('audio', 'camera'):
        # The PCM data and picture requests give the reply room they ask for.
        extra = {'FTM_AUDIO_GET_PCM_CAPTURE_DATA': 16, 'FTM_CAMERA_GET_PICTURE': 18}.get(name)
        request_length = 2 if extra == 16 else 16 if extra else header[2]
        response_length = args[1] + extra if extra else header[3]
        return struct.pack('<BBHHHH', ftm_type, 11, MODES[header[0]], header[1], request_length,
                           response_length & 0xFFFF) + body
    if header[0] == 'log':
        return struct.pack('<BBH', ftm_type, 11, 9) + body
    if len(header) > 1:
        mode = header[1]
    if ftm_type == 59:
        # The older form carries the length of what follows it, filled by
        # the factory-test send; a plain send leaves it 0.
        return struct.pack('<BHH', 59, 119, len(body) if send == FTM else 0) + body
    return struct.pack('<BBH', ftm_type, 11, mode) + body


def main():
    what = sys.argv[1]
    if what == 'requests':
        for line in sys.stdin:
            words = line.split()
            if words:
                print(request(words[0], int(words[1]), int(words[2]), [int(w) for w in words[3:]]).hex())
    elif what == 'wav':
        # A WAV image in hex on stdin: its format and whether its samples
        # are the phone's waveform (sample k = k * 257 + 3, 16 bits).
        import io
        import wave
        with wave.open(io.BytesIO(bytes.fromhex(sys.stdin.read().strip()))) as w:
            frames = w.readframes(w.getnframes())
            n = w.getnframes()
            expected = struct.pack('<%dH' % n, *[(k * 257 + 3) & 0xFFFF for k in range(n)])
            print(w.getnchannels(), w.getframerate(), w.getsampwidth(), n,
                  'samples-match' if frames == expected else 'samples-differ')
    elif what == 'hci':
        # "NAME ARG..." lines: the HCI command packets of the ready-made
        # Bluetooth commands, built from the HCI layout (type 01, opcode
        # little-endian, parameter length, parameters), in hex.
        def hci(ogf, ocf, params):
            return struct.pack('<BHB', 1, (ogf << 10) | ocf, len(params)) + bytes(params)
        for line in sys.stdin:
            words = line.split()
            if not words:
                continue
            args = [int(w) for w in words[1:]]
            if words[0] == 'enable':
                packets = [hci(0x06, 0x0003, []), hci(0x03, 0x001A, [3]), hci(0x03, 0x0005, [2, 0, 2])]
            elif words[0] == 'cw':
                packets = [hci(0x3F, 0x001E, args[:1])]
            elif words[0] == 'addr':
                packets = [hci(0x3F, 0x000B, args[:6])]
            else:
                packets = [hci(0x04, 0x0001, [])]
            print(' '.join(p.hex() for p in packets))
    elif what == 'sha1':
        # Lines of hex on stdin: the SHA-1 of each.
        import hashlib
        for line in sys.stdin:
            print(hashlib.sha1(bytes.fromhex(line.strip())).hexdigest())
    elif what == 'autocal':
        entries = [line.split() for line in sys.stdin if line.strip()]
        data = struct.pack('<H', len(entries))
        data += b''.join(struct.pack('<H', int(e[0])) for e in entries)
        data += b''.join(struct.pack('<f', float(e[1])) for e in entries)
        data += b''.join(struct.pack('<f', float(e[2])) for e in entries)
        print(data.hex())
    elif what == 'sweep':
        # The record as the request left it, on stdin; the phone answers
        # with what it was sent and its own results (1000, 2000, 3000 plus
        # 32 per frequency plus the segment).
        record = bytearray(bytes.fromhex(sys.stdin.read().strip()))
        n, s = struct.unpack_from('<BB', record, 0)
        pa = struct.unpack_from('<%dH' % s, record, 156)
        struct.pack_into('<%dB' % s, record, 156, *[v & 0xFF for v in pa])
        for table, base in ((236, 1000), (876, 2000), (1516, 3000)):
            for f in range(n):
                struct.pack_into('<%dH' % s, record, table + 40 * f, *[base + 32 * f + i for i in range(s)])
        print(record.hex())

if __name__ == '__main__':
    main()
