bcfg driver rm 0
